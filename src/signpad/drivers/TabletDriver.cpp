/*
 * Runs the liveness check shared by the pad drivers and holds the driver's thread until it is
 * joined or let go. Each ping cycle clears the answer flag, sends one ping and rearms the timer.
 * At expiry a flag that is still clear is logged, and the derived driver is asked to schedule the
 * next cycle.
 */
#include "signpad/drivers/TabletDriver.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "signpad/DeadlineTimer.h"

namespace TORVEX {
namespace SignPad {

namespace {
constexpr double kPingSeconds = 15000 / 1000.0;
}

TabletDriver::TabletDriver(APITYPE api_type, const std::weak_ptr<TabletManager>& manager)
    : manager(manager), type(api_type)
{
}

TabletDriver::~TabletDriver()
{
    if (ping_timer) {
        ping_timer->stop();
        ping_timer.reset();
    }
    if (driver_thread.joinable()) {
        // Never stopped (a connect failed half-way): the thread cannot be ended from here, so
        // it is let go rather than ending the process.
        logFormat(QtCriticalMsg, "Signpad lib: Driver destroyed with its thread running; the thread is detached.");
        driver_thread.detach();
    }
}

void TabletDriver::set_thread(std::thread& thread)
{
    if (driver_thread.joinable()) {
        logFormat(QtFatalMsg, "Signpad lib: Driver thread already set, can not set it again.");
        return;
    }
    driver_thread = std::move(thread);
}

void TabletDriver::start_ping_timer(const std::shared_ptr<TabletDriver>& self)
{
    if (ping_timer)
        return;
    if (!self) {
        logFormat(QtCriticalMsg,
                  "SignPad lib: TabletDriver: Timer for pinging can not start because shared_ptr of TabletDriver is "
                  "nullptr!");
        return;
    }
    // The timer must exist before the first cycle, which would otherwise log an error and send no
    // ping.
    ping_timer = DeadlineTimer::create(self);
    ping_cycle();
}

void TabletDriver::ping_cycle()
{
    if (!ping_timer) {
        logFormat(QtCriticalMsg, "SignPad lib: TabletDriver: Timer for pinging is not initialized yet!");
        return;
    }
    // Cleared before the ping goes out: an answer arriving while ping() still runs is then kept,
    // not wiped.
    ping_flag.exchange(false);
    ping();
    ping_timer->restart(kPingSeconds);
}

void TabletDriver::ping_answered()
{
    ping_flag = true;
}

void TabletDriver::signal_timer_elapsed()
{
    if (!ping_flag)
        logFormat(QtCriticalMsg,
                  "SignPad lib: TabletDriver::signal_timer_elapsed(): Pinging connection did not succeed!");
    // Scheduled after a failed ping too, so one lost answer does not end the checks.
    schedule_ping();
}

}  // namespace SignPad
}  // namespace TORVEX
