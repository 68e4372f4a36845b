/*
 * Builds a mouse device: a tablet manager, then a driver made with it and handed back to it, with
 * no driver start to wait for.
 */
#include "signpad/CaptureDeviceMouse.h"

#include "signpad/TabletManager.h"
#include "signpad/drivers/DriverMouse.h"

namespace TORVEX {
namespace SignPad {

CaptureDeviceMouse::CaptureDeviceMouse(const std::string& owner, const std::string& event_prefix)
    : CaptureDevice(MOUSE, owner, event_prefix, false)
{
}

std::shared_ptr<CaptureDevice> CaptureDeviceMouse::connect(const std::string& owner, const std::string& event_prefix)
{
    std::shared_ptr<CaptureDeviceMouse> device(new CaptureDeviceMouse(owner, event_prefix));
    // The display is a fixed 1x1 at 0,0, and there is no remote branch here that would need a
    // communicator.
    device->tablet_manager = create_tablet_manager(device, {1, 1}, {0.0f, 0.0f}, false, nullptr, false);
    device->driver = std::make_shared<DriverMouse>(device->tablet_manager);
    device->tablet_manager->set_driver(device->driver);
    return device;
}

}  // namespace SignPad
}  // namespace TORVEX
