#include "signpad/DeadlineTimer.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/LogFormat.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

std::shared_ptr<DeadlineTimer> DeadlineTimer::create(const std::shared_ptr<DeadlineTimerInterface>& target)
{
    return std::shared_ptr<DeadlineTimer>(new DeadlineTimer(target));
}

DeadlineTimer::DeadlineTimer(const std::shared_ptr<DeadlineTimerInterface>& target)
    : target(target), last_activity(now_ticks())
{
}

DeadlineTimer::~DeadlineTimer()
{
    stop();
    // The lock orders this with the restart that stored the thread (nobody else can be in
    // restart any more: a timer being destroyed has no other owner).
    std::lock_guard<std::recursive_mutex> guard(restart_lock);
    if (thread.joinable()) {
        // Destroyed by its own countdown (the callback dropped the last owner): that thread
        // touches nothing of the timer any more and ends by itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

std::int64_t DeadlineTimer::now_ticks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

void DeadlineTimer::restart(double seconds)
{
    restart(seconds, target);
}

void DeadlineTimer::restart(double seconds, const std::weak_ptr<DeadlineTimerInterface>& countdownTarget)
{
    std::lock_guard<std::recursive_mutex> guard(restart_lock);
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
        logFormat(QtCriticalMsg,
                  "Signpad lib: DeadlineTimer::restart: timer restart called from signal_timer_elapsed() - "
                  "deadlock would occur!");
        return;
    }
    stop();
    if (thread.joinable())
        thread.join();
    if (1000.0 * seconds != 0.0) {
        running = true;
        thread = std::thread(&DeadlineTimer::countdown, this, seconds, countdownTarget);
    }
}

void DeadlineTimer::stop()
{
    if (running.exchange(false)) {
        std::lock_guard<std::mutex> guard(wait_mutex);
        condition.notify_all();
    }
}

void DeadlineTimer::set_last_activity(std::int64_t ticks)
{
    last_activity = ticks;
}

void DeadlineTimer::countdown(double seconds, std::weak_ptr<DeadlineTimerInterface> countdownTarget)
{
    try {
        const std::int64_t start = now_ticks();
        std::int64_t reference = std::max(start, last_activity.load());
        const double total = seconds * 10000000.0;
        for (;;) {
            const double elapsed = static_cast<double>(now_ticks() - reference);
            if (elapsed >= total)
                break;
            const auto remaining = std::chrono::milliseconds(
                std::max<long long>(1, static_cast<long long>(std::ceil((total - elapsed) / 10000.0))));
            {
                std::unique_lock<std::mutex> lock(wait_mutex);
                condition.wait_for(lock, remaining, [this] { return !running.load(); });
            }
            if (!running)
                return;
            reference = std::max(start, last_activity.load());
        }
        if (!running)
            return;
        // The callback may drop the last owner of the timer: nothing of `this` is touched
        // once it has been called.
        if (std::shared_ptr<DeadlineTimerInterface> alive = countdownTarget.lock())
            alive->signal_timer_elapsed();
        else
            logFormat(QtDebugMsg,
                      "SignPad lib: Could not send signal from deadline timer, object is already destroyed!");
    } catch (const std::system_error& e) {
        logSignpad(2, std::string("DeadlineTimer: System error exception: ") + e.what());
    } catch (...) {
        logFormat(QtCriticalMsg, "SignPad lib : DeadlineTimer has thrown an unknown exeption!");
    }
}

}  // namespace SignPad
}  // namespace TORVEX
