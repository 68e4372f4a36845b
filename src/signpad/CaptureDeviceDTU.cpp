/*
 * Builds a pen-display device in steps: the device object, its tablet manager, a driver that is
 * given that manager, and last the driver is handed back to the manager. A remote display gets a
 * proxy driver and returns early; a local one gets a driver that works through wt_ on its own
 * thread, and connect waits for that thread before handing the driver over.
 */
#include "signpad/CaptureDeviceDTU.h"

#include <QtGlobal>
#include <thread>

#include "base/LogFormat.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/WintabFunctions.h"
#include "signpad/drivers/DriverDTU.h"
#include "signpad/remote/DriverPROXY.h"

namespace TORVEX {
namespace SignPad {

namespace {
constexpr int kDriverStartWaitMs = 6000;
}

CaptureDeviceDTU::CaptureDeviceDTU(const std::string& owner, const std::string& event_prefix, bool biometric)
    : CaptureDevice(DTU, owner, event_prefix, biometric)
{
}

std::shared_ptr<CaptureDevice> CaptureDeviceDTU::connect(const std::string& owner, const std::string& event_prefix,
                                                         const std::shared_ptr<TabletInfo>& info, bool stub,
                                                         const std::shared_ptr<VC_Communicator>& communicator,
                                                         bool biometric)
{
    std::shared_ptr<CaptureDeviceDTU> device(new CaptureDeviceDTU(owner, event_prefix, biometric));

    std::pair<int, int> display_size{1, 1};
    std::pair<float, float> display_origin{0.0f, 0.0f};
    if (!stub) {
        // The pen display is taken to be the monitor furthest right.
        const MonitorRect rightmost = MonitorEnumerator::instance().get_rightmost_monitor();
        logFormat(QtInfoMsg, "Signpad lib: CaptureDeviceDTU::connect: DTU rightmost monitor coordinates: %d,%d %d*%d",
                  rightmost.x, rightmost.y, rightmost.width, rightmost.height);
        // A rightmost monitor of 1280*800 at 1920,0 gives size {1280, 800} and origin {1920.0,
        // 0.0}; with stub set they stay {1, 1} and {0.0, 0.0}.
        display_size = {rightmost.width, rightmost.height};
        display_origin = {static_cast<float>(rightmost.x), static_cast<float>(rightmost.y)};
    }
    device->tablet_manager = create_tablet_manager(device, display_size, display_origin, stub, communicator, biometric);

    if (info->is_remote) {
        // The pen display is on the remote-desktop client: its stub serves it over the channel.
        device->driver = std::make_shared<DriverPROXY>(DTU, device->tablet_manager, communicator);
        logFormat(QtDebugMsg, "SignPad lib: CaptureDeviceDTU: Proxy driver created");
        device->tablet_manager->set_driver(device->driver);
        return device;
    }
    // Needed whatever stub says: the local driver takes the rectangle even when the block above
    // was skipped.
    const MonitorRect monitor = MonitorEnumerator::instance().get_rightmost_monitor();
    auto driver = std::make_shared<DriverDTU>(device->tablet_manager, wt_, info->device_index, monitor, biometric);
    const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
    // The thread is given a weak_ptr, so its argument does not keep the driver alive. A
    // std::thread cannot be copied and must not be destroyed while joinable, so set_thread has to
    // take it over from this local.
    std::thread thread(&DriverDTU::driver_thread, sync, std::weak_ptr<DriverDTU>(driver));
    driver->set_thread(thread);
    device->driver = driver;
    sync->wait(1, kDriverStartWaitMs, "CaptureDeviceDTU::connect()");

    device->tablet_manager->set_driver(device->driver);
    return device;
}

}  // namespace SignPad
}  // namespace TORVEX
