#include "platform/eventloop/PollEventDispatcher.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/eventloop/DirectSocketNotifier.h"

namespace Platform {

namespace {

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The events that activate a notifier of each QSocketNotifier::Type.
constexpr std::uint32_t activatingEvents[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLERR, EPOLLPRI};
constexpr std::uint32_t requestedEvents[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
// Ready descriptors taken per wait; more are reported by the next one.
constexpr int eventsPerWait = 16;

// Without a wake-up descriptor, waits are cut short so that posted events still arrive.
constexpr int waitWithoutWakeUps = 10;

}  // namespace

PollEventDispatcher::PollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        qCritical("PollEventDispatcher: no wake-up descriptor (%s); waits are limited to %i ms", strerror(errno),
                  waitWithoutWakeUps);
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        qCritical("PollEventDispatcher: no epoll instance (%s)", strerror(errno));
    } else if (wakeFd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
}

PollEventDispatcher::~PollEventDispatcher()
{
    if (epollFd >= 0)
        close(epollFd);
    if (wakeFd >= 0)
        close(wakeFd);
}

bool PollEventDispatcher::ownThread() const
{
    return QThread::currentThread() == thread();
}

bool PollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted = false;
    emit awake();
    postedToSelf = false;
    QCoreApplication::sendPostedEvents();
    runBeforePoll();

    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted && !postedToSelf;
    if (wait)
        emit aboutToBlock();
    if (interrupted)
        return false;
    const int activated =
        pollAndActivate(wait, !(flags & QEventLoop::ExcludeSocketNotifiers), !(flags & QEventLoop::X11ExcludeTimers));
    const int fired = (flags & QEventLoop::X11ExcludeTimers) ? 0 : fireTimers();
    return activated > 0 || fired > 0;
}

int PollEventDispatcher::pollAndActivate(bool wait, bool includeNotifiers, bool includeTimers)
{
    int timeout = 0;
    if (wait) {
        timeout = includeTimers ? timeUntilNextTimer(monotonicMs()) : -1;
        if (wakeFd < 0 && (timeout < 0 || timeout > waitWithoutWakeUps))
            timeout = waitWithoutWakeUps;
    }
    if (!includeNotifiers || epollFd < 0)
        return pollWithoutNotifiers(timeout);
    syncInterest();

    epoll_event events[eventsPerWait];
    int ready = 0;
    do {
        ready = epoll_wait(epollFd, events, eventsPerWait, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        qWarning("PollEventDispatcher: epoll_wait failed: %s", strerror(errno));
        return 0;
    }

    int activated = 0;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd) {
            drainWakeUps();
            continue;
        }
        for (int type = 0; type < 3; ++type) {
            if (!(events[i].events & activatingEvents[type]))
                continue;
            // An earlier activation may have removed or replaced the notifier; a notifier
            // switched off since the interest was last told to the kernel is not woken.
            const auto it = notifiers.constFind(fd);
            if (it == notifiers.constEnd())
                break;
            QSocketNotifier* notifier = it->of[type];
            if (!notifier)
                continue;
            ++activated;
            if (DirectSocketNotifier* direct = it->direct[type]) {
                direct->activate();
                continue;
            }
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
        }
    }
    return activated;
}

// Waits for the wake-up descriptor only (a loop that leaves socket notifiers out).
int PollEventDispatcher::pollWithoutNotifiers(int timeout)
{
    pollfd wake{wakeFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&wake, wakeFd >= 0 ? 1 : 0, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (wake.revents & POLLIN))
        drainWakeUps();
    return 0;
}

// Tells the kernel the interest of the descriptors whose notifiers changed since the last
// wait. A notifier switched off and on again within one turn, as a socket does around every
// send, costs nothing.
void PollEventDispatcher::syncInterest()
{
    for (const int fd : changed) {
        const auto it = notifiers.constFind(fd);
        std::uint32_t wanted = 0;
        if (it != notifiers.constEnd()) {
            for (int type = 0; type < 3; ++type) {
                if (it->of[type])
                    wanted |= requestedEvents[type];
            }
        }
        const auto known = interest.find(fd);
        const std::uint32_t told = known == interest.end() ? 0 : known.value();
        if (wanted == told)
            continue;
        epoll_event event{};
        event.events = wanted;
        event.data.fd = fd;
        int result = 0;
        if (wanted == 0) {
            result = epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &event);
            interest.erase(known);
        } else if (told == 0) {
            result = epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
            if (result < 0 && errno == EEXIST)
                result = epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
            interest.insert(fd, wanted);
        } else {
            result = epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
            if (result < 0 && errno == ENOENT)
                result = epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
            known.value() = wanted;
        }
        if (result < 0 && wanted != 0)
            qWarning("PollEventDispatcher: cannot watch descriptor %d: %s", fd, strerror(errno));
    }
    changed.clear();
}

void PollEventDispatcher::callBeforeNextPoll(QObject* guard, std::function<void()> function)
{
    beforePoll.push_back(BeforePoll{guard, std::move(function)});
}

void PollEventDispatcher::runBeforePoll()
{
    // A call may ask for another one; that one runs in this turn too.
    for (size_t i = 0; i < beforePoll.size(); ++i) {
        BeforePoll due = std::move(beforePoll[i]);
        if (due.guard)
            due.function();
    }
    beforePoll.clear();
}

void PollEventDispatcher::drainWakeUps()
{
    // Emptied first, then open for the next wake-up: a poster that comes in between finds
    // the flag still set and does not write, but its event is already queued and is
    // delivered before this thread waits again. The other order could swallow that
    // poster's write and leave the flag set, so that no later poster would wake the thread.
    std::uint64_t count = 0;
    while (read(wakeFd, &count, sizeof count) > 0) {
    }
    wakeUpSent = false;
}

bool PollEventDispatcher::hasPendingEvents()
{
    return postedToSelf;
}

void PollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int type = int(notifier->type());
    if (type < 0 || type > 2)
        return;
    const int fd = int(notifier->socket());
    auto it = notifiers.find(fd);
    if (it == notifiers.end()) {
        // A descriptor new to this loop: whatever the kernel was told about an earlier one
        // of the same number went with that one's close.
        if (epollFd >= 0 && interest.remove(fd) > 0) {
            epoll_event event{};
            epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &event);
        }
        it = notifiers.insert(fd, Notifiers());
    }
    if (it->of[type] && it->of[type] != notifier)
        qWarning("PollEventDispatcher: a second notifier of the same type for descriptor %d", fd);
    it->of[type] = notifier;
    it->direct[type] = dynamic_cast<DirectSocketNotifier*>(notifier);
    markChanged(fd);
}

void PollEventDispatcher::markChanged(int fd)
{
    if (std::find(changed.begin(), changed.end(), fd) == changed.end())
        changed.push_back(fd);
}

void PollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int type = int(notifier->type());
    const int fd = int(notifier->socket());
    const auto it = notifiers.find(fd);
    if (it == notifiers.end() || type < 0 || type > 2 || it->of[type] != notifier)
        return;
    it->of[type] = nullptr;
    it->direct[type] = nullptr;
    if (it->of[0] || it->of[1] || it->of[2]) {
        markChanged(fd);
        return;
    }
    notifiers.erase(it);
    changed.erase(std::remove(changed.begin(), changed.end(), fd), changed.end());
    // The last notifier of the descriptor: it is dropped from the kernel's interest now,
    // while it is surely still open (its owner may close it next).
    if (epollFd >= 0 && interest.remove(fd) > 0) {
        epoll_event event{};
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &event);
    }
}

void PollEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object)
{
    timers.push_back(Timer{timerId, interval, timerType, object, monotonicMs() + interval, false});
}

std::vector<PollEventDispatcher::Timer>::iterator PollEventDispatcher::findTimer(int timerId)
{
    return std::find_if(timers.begin(), timers.end(), [timerId](const Timer& t) { return t.id == timerId; });
}

bool PollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = findTimer(timerId);
    if (it == timers.end())
        return false;
    timers.erase(it);
    return true;
}

bool PollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto end =
        std::remove_if(timers.begin(), timers.end(), [object](const Timer& t) { return t.object == object; });
    const bool any = end != timers.end();
    timers.erase(end, timers.end());
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> PollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const Timer& t : timers) {
        if (t.object == object)
            list.append(TimerInfo(t.id, t.interval, t.type));
    }
    return list;
}

int PollEventDispatcher::remainingTime(int timerId)
{
    const auto it = findTimer(timerId);
    if (it == timers.end())
        return -1;
    return int(qBound<qint64>(0, it->deadline - monotonicMs(), INT_MAX));
}

int PollEventDispatcher::timeUntilNextTimer(qint64 now) const
{
    qint64 next = -1;
    for (const Timer& t : timers) {
        if (t.firing)
            continue;
        const qint64 left = qMax<qint64>(0, t.deadline - now);
        if (next < 0 || left < next)
            next = left;
    }
    return int(qMin<qint64>(next, INT_MAX));
}

int PollEventDispatcher::fireTimers()
{
    if (timers.empty())
        return 0;
    const qint64 now = monotonicMs();
    // Delivery may add and remove timers: collect the due ones first.
    QVarLengthArray<int, 8> due;
    for (const Timer& t : timers) {
        if (!t.firing && t.deadline <= now)
            due.append(t.id);
    }
    int fired = 0;
    for (const int id : due) {
        auto it = findTimer(id);
        if (it == timers.end() || it->firing)
            continue;
        it->deadline = now + it->interval;
        it->firing = true;
        QObject* object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        it = findTimer(id);
        if (it != timers.end())
            it->firing = false;
    }
    return fired;
}

void PollEventDispatcher::wakeUp()
{
    if (ownThread()) {
        // The thread is not waiting; it looks at this before it waits again.
        postedToSelf = true;
        return;
    }
    if (wakeFd < 0 || wakeUpSent.exchange(true))
        return;
    const std::uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0)
        wakeUpSent = false;
}

void PollEventDispatcher::interrupt()
{
    interrupted = true;
    wakeUp();
}

void PollEventDispatcher::flush() {}

}  // namespace Platform
