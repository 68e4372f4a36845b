#include "platform/eventloop/PollEventDispatcher.h"

#include <poll.h>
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

namespace Platform {

namespace {

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The poll events that activate a notifier of each QSocketNotifier::Type.
constexpr short activatingEvents[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI};
constexpr short requestedEvents[3] = {POLLIN, POLLOUT, POLLPRI};

// Without a wake-up descriptor, waits are cut short so that posted events still arrive.
constexpr int waitWithoutWakeUps = 10;

}  // namespace

PollEventDispatcher::PollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        qCritical("PollEventDispatcher: no wake-up descriptor (%s); waits are limited to %i ms", strerror(errno),
                  waitWithoutWakeUps);
}

PollEventDispatcher::~PollEventDispatcher()
{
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
    QVarLengthArray<pollfd, 8> fds;
    if (includeNotifiers) {
        for (auto it = notifiers.constBegin(); it != notifiers.constEnd(); ++it) {
            short events = 0;
            for (int type = 0; type < 3; ++type) {
                if (it->of[type])
                    events |= requestedEvents[type];
            }
            fds.append(pollfd{it.key(), events, 0});
        }
    }
    if (wakeFd >= 0)
        fds.append(pollfd{wakeFd, POLLIN, 0});

    int timeout = 0;
    if (wait) {
        timeout = includeTimers ? timeUntilNextTimer(monotonicMs()) : -1;
        if (wakeFd < 0 && (timeout < 0 || timeout > waitWithoutWakeUps))
            timeout = waitWithoutWakeUps;
    }
    int ready = 0;
    do {
        ready = poll(fds.data(), nfds_t(fds.size()), timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        qWarning("PollEventDispatcher: poll failed: %s", strerror(errno));
        return 0;
    }
    if (ready == 0)
        return 0;

    int activated = 0;
    for (const pollfd& ready : fds) {
        if (!ready.revents)
            continue;
        if (ready.fd == wakeFd) {
            drainWakeUps();
            continue;
        }
        if (ready.revents & POLLNVAL) {
            qWarning("PollEventDispatcher: socket notifier on descriptor %d that is not open", ready.fd);
            continue;
        }
        for (int type = 0; type < 3; ++type) {
            if (!(ready.revents & activatingEvents[type]) || !(ready.events & requestedEvents[type]))
                continue;
            // An earlier activation may have removed or replaced the notifier.
            const auto it = notifiers.constFind(ready.fd);
            if (it == notifiers.constEnd())
                break;
            QSocketNotifier* notifier = it->of[type];
            if (!notifier)
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
            ++activated;
        }
    }
    return activated;
}

void PollEventDispatcher::drainWakeUps()
{
    wakeUpSent = false;
    std::uint64_t count = 0;
    while (read(wakeFd, &count, sizeof count) > 0) {
    }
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
    Notifiers& entry = notifiers[int(notifier->socket())];
    if (entry.of[type] && entry.of[type] != notifier)
        qWarning("PollEventDispatcher: a second notifier of the same type for descriptor %d", int(notifier->socket()));
    entry.of[type] = notifier;
}

void PollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int type = int(notifier->type());
    const auto it = notifiers.find(int(notifier->socket()));
    if (it == notifiers.end() || type < 0 || type > 2 || it->of[type] != notifier)
        return;
    it->of[type] = nullptr;
    if (!it->of[0] && !it->of[1] && !it->of[2])
        notifiers.erase(it);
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
