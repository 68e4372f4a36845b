/*
 * Builds a signature-pad device: the tablet manager takes its display size from the detected pad's
 * record, then a driver is made for it and handed back to it. A remote pad gets a proxy driver and
 * no driver thread here; a local pad's driver runs on its own thread, and connect waits for that
 * thread before the manager gets the driver.
 */
#include "signpad/CaptureDeviceSTU.h"

#include <QtGlobal>
#include <thread>

#include "base/LogFormat.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/drivers/DriverSTU.h"
#include "signpad/remote/DriverPROXY.h"

namespace TORVEX {
namespace SignPad {

namespace {
constexpr int kDriverStartMs = 6000;
}

// connect takes no biometric flag: the base class and the tablet manager both get false.
CaptureDeviceSTU::CaptureDeviceSTU(const std::string& owner, const std::string& event_prefix)
    : CaptureDevice(STU, owner, event_prefix, false)
{
}

std::shared_ptr<CaptureDevice> CaptureDeviceSTU::connect(const std::string& owner, const std::string& event_prefix,
                                                         const std::shared_ptr<TabletInfo>& tablet_info, bool stub,
                                                         const std::shared_ptr<VC_Communicator>& communicator)
{
    std::shared_ptr<CaptureDeviceSTU> device(new CaptureDeviceSTU(owner, event_prefix));
    device->tablet_manager = create_tablet_manager(device, {tablet_info->screen_width, tablet_info->screen_height},
                                                   {0.0f, 0.0f}, stub, communicator, false);
    if (tablet_info->is_remote) {
        // The pad is on the remote-desktop client: its stub serves it over the channel.
        device->driver = std::make_shared<DriverPROXY>(STU, device->tablet_manager, communicator);
        logFormat(QtDebugMsg, "SignPad lib: CaptureDeviceSTU: Proxy driver created");
        device->tablet_manager->set_driver(device->driver);
        return device;
    }
    const auto driver = std::make_shared<DriverSTU>(device->tablet_manager, tablet_info);
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    std::thread thread(&DriverSTU::driver_thread, sync, std::weak_ptr<DriverSTU>(driver));
    driver->set_thread(thread);
    device->driver = driver;
    logFormat(QtDebugMsg, "SignPad lib: CaptureDeviceSTU: Waiting for driver thread to initialize");
    // A failure thrown here leaves before set_driver; the local references are dropped and the
    // caller gets the exception instead of a device.
    sync->wait(1, kDriverStartMs, "CaptureDeviceSTU::connect()");
    device->tablet_manager->set_driver(device->driver);
    return device;
}

}  // namespace SignPad
}  // namespace TORVEX
