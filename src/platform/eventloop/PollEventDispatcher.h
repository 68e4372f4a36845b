#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace Platform {

class DirectSocketNotifier;

// An event dispatcher for a worker thread that serves sockets: each turn it waits with one
// epoll_wait(2) over the thread's enabled socket notifiers and a wake-up descriptor, up to
// its next timer.
//
// What it saves over Qt's default dispatcher on Linux (GLib's): a socket notifier that the
// thread switches on and off, as a socket does around every write, costs no system call
// (the kernel is told the interest only when it differs at the next wait), a wait does not
// register every descriptor with the kernel again, and an event that the thread posts to
// itself does not wake it through the kernel; only events posted from other threads and
// interrupt() write to the wake-up descriptor.
//
// A DirectSocketNotifier is run straight from the wait, without an event or a signal.
//
// Install it on a QThread before the thread starts (QThread::setEventDispatcher); the
// thread owns it from then on. Timers are kept with millisecond precision whatever their
// type.
class PollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit PollEventDispatcher(QObject* parent = nullptr);
    ~PollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override;

    // Calls function once, on this thread, when the loop next looks for events (before it
    // would wait), unless guard is gone by then. For a decision that what the thread does
    // now may make unnecessary, such as watching a socket for room to send what it has
    // just buffered when the caller is about to send it anyway.
    void callBeforeNextPoll(QObject* guard, std::function<void()> function);

private:
    struct BeforePoll {
        QPointer<QObject> guard;
        std::function<void()> function;
    };

    struct Timer {
        int id;
        int interval;
        Qt::TimerType type;
        QObject* object;
        qint64 deadline;  // ms on the monotonic clock
        bool firing;      // its event is being delivered (a nested loop must not fire it again)
    };

    // The notifiers of one descriptor, by QSocketNotifier::Type (read, write, exception).
    struct Notifiers {
        QSocketNotifier* of[3] = {nullptr, nullptr, nullptr};
        DirectSocketNotifier* direct[3] = {nullptr, nullptr, nullptr};  // the same, when direct
    };

    bool ownThread() const;
    // Milliseconds until the next timer is due (0 when one is), -1 without timers.
    int timeUntilNextTimer(qint64 now) const;
    std::vector<Timer>::iterator findTimer(int timerId);
    // Sends the due timers their events; the number sent.
    int fireTimers();
    // Waits (or only looks, with wait false) and activates the ready notifiers; the number
    // activated, -1 when interrupted.
    int pollAndActivate(bool wait, bool includeNotifiers, bool includeTimers);
    int pollWithoutNotifiers(int timeout);
    void syncInterest();
    void markChanged(int fd);
    void drainWakeUps();
    void runBeforePoll();

    int wakeFd = -1;
    int epollFd = -1;
    QHash<int, Notifiers> notifiers;
    QHash<int, std::uint32_t> interest;  // the events the kernel watches per descriptor
    std::vector<int> changed;            // descriptors whose notifiers changed since the last wait
    std::vector<Timer> timers;
    std::vector<BeforePoll> beforePoll;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> postedToSelf{false};  // the thread posted an event to itself meanwhile
    std::atomic<bool> wakeUpSent{false};    // another thread has written to wakeFd
};

}  // namespace Platform
