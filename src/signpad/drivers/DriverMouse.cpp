/*
 * Fulfils the tablet driver interface without hardware. A caller waiting on a request's
 * Synchronizator is let go before the request returns, so sync must not be null here. A ping calls
 * ping_answered() on the caller's own thread, which leaves stop() and schedule_ping() nothing to
 * do.
 */
#include "signpad/drivers/DriverMouse.h"

#include "signpad/Synchronizator.h"

namespace TORVEX {
namespace SignPad {

DriverMouse::DriverMouse(const std::shared_ptr<TabletManager>& manager) : TabletDriver(MOUSE, manager) {}

void DriverMouse::stop() {}

void DriverMouse::request_enable_inking(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverMouse::request_disable_inking(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverMouse::request_clear_ink(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverMouse::request_clear_screen(std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverMouse::request_set_tablet_background_image(const PadPicture&, std::shared_ptr<Synchronizator> sync)
{
    sync->release_all();
}

void DriverMouse::ping()
{
    ping_answered();
}

void DriverMouse::schedule_ping() {}

}  // namespace SignPad
}  // namespace TORVEX
