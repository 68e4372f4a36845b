#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "signpad/DeadlineTimerInterface.h"

namespace TORVEX {
namespace SignPad {

// A one-shot timer: each restart counts down on a thread of its own and then calls the
// target's signal_timer_elapsed (held weakly: a timer never keeps its target alive). A
// running countdown can be moved on with set_last_activity without a new thread. Times are
// 100-ns ticks of the steady clock (now_ticks), so a step of the wall clock moves no deadline.
class DeadlineTimer {
public:
    static std::shared_ptr<DeadlineTimer> create(const std::shared_ptr<DeadlineTimerInterface>& target);
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // The clock of set_last_activity.
    static std::int64_t now_ticks();

    // Ends the running countdown (joining its thread) and starts one of `seconds` for the
    // stored target, or for `target`; 0 only stops. Refused (logged) from the timer's own
    // callback.
    void restart(double seconds);
    void restart(double seconds, const std::weak_ptr<DeadlineTimerInterface>& target);
    // The running countdown ends without calling anything; does not wait for its thread.
    void stop();
    // A later reference point for the running countdown: it fires `seconds` after this.
    void set_last_activity(std::int64_t ticks);

private:
    explicit DeadlineTimer(const std::shared_ptr<DeadlineTimerInterface>& target);
    void countdown(double seconds, std::weak_ptr<DeadlineTimerInterface> target);

    std::weak_ptr<DeadlineTimerInterface> target;
    std::mutex wait_mutex;
    std::condition_variable condition;
    std::recursive_mutex restart_lock;
    std::atomic<bool> running{false};
    std::atomic<std::int64_t> last_activity;
    std::thread thread;
};

}  // namespace SignPad
}  // namespace TORVEX
