// The pen display's pen-to-mouse simulation is switched by request threads (a capture's connect
// and release) while the GUI thread switches it too (a device change, the peer's command, the
// program's end): its device is the GUI thread's, and a request thread has the switch made
// there. Also built with the pad GUI under ThreadSanitizer (test_capture_tsan), which reports
// a switch made on the request thread itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "TestEnv.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/TabletInfo.h"
#include "signpad/WintabFunctions.h"

using namespace TORVEX::SignPad;

namespace {

// The pen-tablet simulator with one pen display, as the only device the pad library finds.
class SimulatedPenDisplay {
public:
    SimulatedPenDisplay()
    {
        set_wintab_provider_override(ZENTREL_WINTAB_SIM);
        CaptureDevice::global_init();
        sim = std::make_unique<Platform::Wintab::SimulatorControl>(WintabFunctions::instance().module);
        sim->reset();
        sim->addDevice(25631, 14405, 1023, u"WACF004");
        DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
        CaptureDevice::set_mouse_device_listed(false);
    }
    ~SimulatedPenDisplay()
    {
        SignPadGUI::instance()->connectMouseSimulator_slot(false);
        CaptureDevice::unpark();
        sim->reset();
        CaptureDevice::global_release();
        set_wintab_provider_override("");
    }

    std::unique_ptr<Platform::Wintab::SimulatorControl> sim;
};

}  // namespace

TEST(MouseSimulatorThreads, RequestThreadSwitchesWhileTheGuiThreadDoes)
{
    SignPadGUI* gui = SignPadGUI::instance();
    serverapi::instance().sessionMode = serverapi::DesktopMode;
    gui->setDeviceLister({});
    SimulatedPenDisplay display;
    gui->detectPluggedInDevices_slot();
    ASSERT_TRUE(gui->isDtuPresent());
    ASSERT_TRUE(gui->mouseSimulatorConnected());

    // The request thread: off before its connect, on again after its release.
    constexpr int rounds = 30;
    std::atomic<bool> done{false};
    int connectedSeen = 0;
    std::thread request([&] {
        for (int round = 0; round < rounds; ++round) {
            gui->setMouseSimulator(false);
            gui->setMouseSimulator(true);
        }
        done = true;
    });
    // The GUI thread meanwhile: it looks at the simulation (as the windows do), and now and
    // then a device change switches it on, the peer's command off.
    for (int turn = 0; !done; ++turn) {
        if (turn % 50 == 0)
            gui->connectMouseSimulator_slot(turn % 100 == 0);
        connectedSeen += gui->mouseSimulatorConnected() ? 1 : 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    request.join();
    EXPECT_GT(connectedSeen, 0);

    // Whoever had the last word, the switch still works both ways.
    gui->setMouseSimulator(true);
    EXPECT_TRUE(gui->mouseSimulatorConnected());
    gui->setMouseSimulator(false);
    EXPECT_FALSE(gui->mouseSimulatorConnected());
}
