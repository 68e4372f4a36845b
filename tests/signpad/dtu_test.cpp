// Pen displays through the pen-tablet interface, with the simulator provider in place of a
// real one: loading the provider, detection, the DTU driver's context and its failures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "PadTestSupport.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetection.h"
#include "signpad/DeviceDetector.h"
#include "signpad/Event.h"
#include "signpad/PadUtilities.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/TabletSpec.h"
#include "signpad/WintabFunctions.h"
#include "signpad/drivers/DriverDTU.h"

using namespace TORVEX::SignPad;
namespace Wintab = Platform::Wintab;

namespace {

// The build passes in the paths of both libraries. The second one lacks some of the functions the
// loader asks for, so loading it has to fail as a whole.
const QString kSimulator = QStringLiteral(ZENTREL_WINTAB_SIM);
const QString kIncomplete = QStringLiteral(ZENTREL_WINTAB_SIM_INCOMPLETE);
const std::string kNotLoaded = "Signpad lib: Could not load Wintab32.dll. Locally connected DTU tablets wont work!";

// Compares whole lines, so the expected text has to match the log exactly, not just appear within
// a line.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs in a working folder of its own whose zentrel.ini names the provider.
class Dtu : public ::testing::Test {
protected:
    // The current directory belongs to the whole process, so the old one is kept for TearDown.
    void SetUp() override
    {
        work = TestEnv::makeDir("work");
        previous = QDir::currentPath();
        QDir::setCurrent(work);
    }
    void TearDown() override
    {
        // Runs after failed assertions too, so no provider stays loaded for the next test. Tests
        // that already unloaded it pass through here a second time.
        unload_wintab();
        QDir::setCurrent(previous);
    }

    // Overwrites the settings file; the new provider takes effect at the next load, not for one
    // already loaded.
    void configure(const QString& provider)
    {
        TestEnv::writeFile(work + "/zentrel.ini", ("[wintab]\nprovider=" + provider + "\n").toUtf8());
    }
    // Loads the simulator with one device per X maximum given (Y maximum 14405, pressure 1023).
    Wintab::SimulatorControl loadSimulator(std::initializer_list<int> xMaxima = {25631})
    {
        configure(kSimulator);
        if (!load_wintab())
            throw std::runtime_error("the simulator did not load");
        // The control is built from the loaded module, so loading has to come first, and each new
        // load needs a new control.
        Wintab::SimulatorControl sim(WintabFunctions::instance().module);
        sim.reset();
        int n = 0;
        // The ids run WACF000, WACF001 and so on. The counter is added to the character 0, which
        // gives a digit for up to ten devices.
        for (int x : xMaxima)
            sim.addDevice(x, 14405, 1023, u"WACF00" + std::u16string(1, static_cast<char16_t>(u'0' + n++)));
        return sim;
    }

    QString work;
    QString previous;
};

// A DTU driver on its thread serving a tablet manager, as the pen display's connect builds it.
struct DriverRig {
    // Both stay empty until start() gets that far, and the destructor relies on this.
    std::shared_ptr<TabletManager> manager;
    std::shared_ptr<DriverDTU> driver;

    // Throws what the driver thread stored.
    void start(int device_index, bool biometric)
    {
        // The empty weak pointer means that no capture device stands behind the manager; the tests
        // look at the manager directly.
        manager = std::make_shared<TabletManager>(DTU, std::weak_ptr<CaptureDevice>(), std::make_pair(1000, 500),
                                                  std::make_pair(0.0f, 0.0f), false, biometric);
        manager->start_thread();
        driver = std::make_shared<DriverDTU>(manager, wt_, device_index, MonitorRect{0, 0, 1000, 500, true}, biometric);
        const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
        // The driver thread gets only a weak reference to the driver. It reports through sync,
        // either by releasing it or by storing an exception, which the wait below rethrows in the
        // test's thread.
        std::thread thread(&DriverDTU::driver_thread, sync, std::weak_ptr<DriverDTU>(driver));
        // The driver has to take the thread over before the wait, because the wait may throw, and
        // a local std::thread that is still joinable would then end the program.
        driver->set_thread(thread);
        sync->wait(1, 6000, "DriverRig");
        // Reached only if the wait did not throw. After a failed start the manager knows no
        // driver, which is why the destructor ends the two separately.
        manager->set_driver(driver);
    }
    // Cleans up after a complete, a failed or a skipped start. Stopping the driver closes its
    // context through the provider, so a rig has to go out of scope before the provider is
    // unloaded.
    ~DriverRig()
    {
        if (manager)
            manager->terminate();
        if (driver)
            driver->stop();
    }
};

}  // namespace

TEST_F(Dtu, ProviderComesOnlyFromTheSettingAndMustBeComplete)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // A loadable library under the very name that the third case gives: if the working folder were
    // searched, that case would load.
    QFile::copy(kSimulator, work + "/libzentrel_wintab_sim.so");  // in the working folder
    // A relative setting is resolved from the program folder, so the fourth case loads although
    // the working folder is elsewhere. The line is compared only for the cases that must not load.
    const struct {
        QString setting;
        bool loads;
        std::string line;
    } cases[] = {
        {"", false, kNotLoaded},
        {"/nonexistent/libzentrel_wintab_sim.so", false, kNotLoaded},
        {"libzentrel_wintab_sim.so", false, kNotLoaded},  // the copy beside us is never taken
        {QDir(programFolder).relativeFilePath(kSimulator), true, ""},
        {kSimulator, true, ""},
        {kIncomplete, false, "Could not load some dll functions: unloading Wintab32.dll"},
    };
    {
        LogCapture log;
        // Asked before this test's first load: detection answers with an empty list and one log
        // line instead of failing.
        EXPECT_TRUE(detected_DTU_devices(false).empty());
        EXPECT_EQ(logged(log), std::vector<std::string>{"SignPad lib: ERROR: Wintab dll is not loaded!"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        configure(c.setting);
        LogCapture log;
        EXPECT_EQ(load_wintab(), c.loads);
        // The function table exists even after a failed load, with its pointers null, so callers
        // can test the pointers.
        ASSERT_NE(wt_, nullptr);
        EXPECT_EQ(wt_->pWTInfo != nullptr, c.loads);
        // For the incomplete provider this means that functions already found are cleared again; a
        // half-filled table is not left behind.
        EXPECT_EQ(wt_->pWTMgrDefContextEx != nullptr, c.loads);
        EXPECT_EQ(wt_->module.isLoaded(), c.loads);
        if (!c.loads) {
            // Nothing to ask: no pen display, and no complaint about a missing table either.
            EXPECT_TRUE(detected_DTU_devices(true).empty());
            EXPECT_TRUE(contains(logged(log), c.line)) << c.line;
        }
        // Also runs after the failed loads, so unloading has to cope with nothing being loaded.
        unload_wintab();
        EXPECT_EQ(wt_->pWTInfo, nullptr);
        EXPECT_FALSE(wt_->module.isLoaded());
    }
}

TEST_F(Dtu, DetectionNamesModelsByTheirXMaximum)
{
    // The X maximum picks the model: 22095 gives type 0, 25631 type 4 and 29375 type 5. 30000
    // matches none and is left out of the list, yet it keeps its place in the interface, so 25631
    // is reported with index 2 and not 1.
    loadSimulator({22095, 30000, 25631, 29375});
    // The flag decides only whether the unsupported tablet is logged; the devices found are the
    // same both times.
    for (bool report : {false, true}) {
        LogCapture log;
        const TabletList found = detected_DTU_devices(report);
        ASSERT_EQ(found.size(), 3u);
        const struct {
            int type;
            int index;
            std::string serial;
        } expected[] = {{0, 0, "WACF000"}, {4, 2, "WACF002"}, {5, 3, "WACF003"}};
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i]->device_type, DTU);
            EXPECT_EQ(found[i]->tablet_type, expected[i].type);
            EXPECT_EQ(found[i]->device_index, expected[i].index);
            EXPECT_EQ(found[i]->serial_number, expected[i].serial);
            EXPECT_EQ(found[i]->tablet_name, "Signature Display");
            EXPECT_FALSE(found[i]->is_remote);
        }
        const auto unsupported = only(logged(log), "not supported DTU");
        if (report)
            EXPECT_EQ(unsupported,
                      std::vector<std::string>{"Signpad: With Wintab detected tablet is not supported DTU. "
                                               "Input maxx and maxy are: 30000, 14405"});
        else
            EXPECT_TRUE(unsupported.empty());
    }
}

TEST_F(Dtu, DetectionReadsLongIdsWholeAndSurvivesFailedQueries)
{
    // Starts without devices, so the one with the long id is the only one.
    Wintab::SimulatorControl sim = loadSimulator({});
    const std::u16string longId = u"WACOM-PEN-DISPLAY-0123456789-ABCDEFGHIJKLMNOP";  // 45 units
    sim.addDevice(25631, 14405, 1023, longId);
    {
        LogCapture log;
        const TabletList found = detected_DTU_devices(false);
        ASSERT_EQ(found.size(), 1u);
        // The whole id has to survive the conversion to UTF-8; a reader with a short fixed buffer
        // would cut it off.
        EXPECT_EQ(found[0]->serial_number, wide_to_utf8(longId));
        EXPECT_TRUE(contains(logged(log), "DTU unique number: " + wide_to_utf8(longId)));
    }
    {
        // An answer of size 0 counts as a failed query. The Y maximum is still read, which is why
        // the message below shows 0 next to 14405.
        sim.setAxisAnswerSize(Wintab::DVC_X, 0);
        LogCapture log;
        EXPECT_TRUE(detected_DTU_devices(true).empty());  // X maximum taken as 0: no model
        const auto lines = logged(log);
        EXPECT_TRUE(contains(lines, "Signpad: SignPad lib: Function wt_->pWTInfo(WTI_INTERFACE, DVC_X, &x) fails"));
        EXPECT_TRUE(contains(lines,
                             "Signpad: With Wintab detected tablet is not supported DTU. Input maxx and maxy "
                             "are: 0, 14405"));
    }
    {
        // The X fault from the previous block is still set, but the single expected line shows
        // that no device is asked for its axes once the count has failed.
        sim.setFault("deviceCountFails", 1);
        LogCapture log;
        EXPECT_TRUE(detected_DTU_devices(false).empty());
        EXPECT_EQ(logged(log), std::vector<std::string>{"SignPad lib: detected_DTU_devices(): IFC_NDEVICES: "
                                                        "Information is not supported or no tablet is present."});
    }
}

// The context the driver opens, plain and with time stamps, and the tablet's description.
TEST_F(Dtu, DriverOpensItsContextAndDescribesTheTablet)
{
    for (bool biometric : {false, true}) {
        SCOPED_TRACE(biometric ? "biometric" : "plain");
        // Loaded anew in each round, so the second one starts without contexts from the first.
        Wintab::SimulatorControl sim = loadSimulator();
        LogCapture log;
        {
            // The inner scope ends the rig while the simulator is still loaded, so that the
            // context count can be read after the driver has stopped.
            DriverRig rig;
            rig.start(0, biometric);
            ASSERT_EQ(sim.contextCount(), 1);
            Wintab::LOGCONTEXTW c{};
            int queue = 0;
            // Reads back the context as the simulator holds it, together with the queue size that
            // was finally accepted.
            ASSERT_TRUE(sim.context(0, &c, &queue));
            const std::u16string name(c.lcName);
            EXPECT_EQ(name.rfind(u"PrsTest Digitizing ", 0), 0u);
            EXPECT_EQ(c.lcOptions & Wintab::CXO_SYSTEM, 0u);
            EXPECT_EQ(c.lcOptions & (Wintab::CXO_MESSAGES | Wintab::CXO_MARGIN),
                      Wintab::CXO_MESSAGES | Wintab::CXO_MARGIN);
            // The two masks differ only in the bit 0x4, the time stamp that biometric capture adds
            // to each packet.
            EXPECT_EQ(c.lcPktData, biometric ? 0x5C4u : 0x5C0u);
            // With equal masks, a change in any reported item produces a packet, not just a
            // movement.
            EXPECT_EQ(c.lcMoveMask, c.lcPktData);
            EXPECT_EQ(c.lcPktMode, 0x40u);
            EXPECT_EQ(c.lcBtnUpMask, c.lcBtnDnMask);
            EXPECT_EQ(c.lcInOrgX, 0);
            EXPECT_EQ(c.lcInOrgY, 1);
            EXPECT_EQ(c.lcInExtX, 25631);
            EXPECT_EQ(c.lcInExtY, 14405);
            EXPECT_EQ(c.lcOutExtX, 25631);
            // The negative extent turns the Y axis over: the tablet counts upwards from its lower
            // edge, the output downwards from the top.
            EXPECT_EQ(c.lcOutExtY, -14405);
            EXPECT_EQ(c.lcDevice, 0xFFFFFFFFu);
            EXPECT_EQ(c.lcStatus, Wintab::CXS_ONTOP);  // enabled and on top
            // 400 is the first size the driver asks for, and nothing limits it here.
            EXPECT_EQ(queue, 400);

            // The description reaches the manager from another thread, possibly after start() has
            // returned, so it is waited for.
            ASSERT_TRUE(eventually([&] { return rig.manager->tablet_spec() != nullptr; }));
            const std::shared_ptr<TabletSpec> spec = rig.manager->tablet_spec();
            // Detection calls the same X maximum of 25631 type 4; the record adds one, which
            // leaves 0 free for unknown models.
            EXPECT_EQ(spec->tablet_type(), 5);  // models count from 1 in the biometric record
            EXPECT_EQ(spec->resolution(), std::make_pair(25631, 14405));
            EXPECT_EQ(spec->nic_address(), network_card_address_bytes());
        }
        EXPECT_EQ(sim.contextCount(), 0);  // stop closed it
        const auto lines = logged(log);
        EXPECT_TRUE(contains(lines, "SignPad lib: DTU tablet context successfully opened!"));
        EXPECT_TRUE(only(lines, "Could not").empty());
        unload_wintab();
    }
}

TEST_F(Dtu, DriverAsksForSmallerQueuesAndRetriesTheOverlap)
{
    Wintab::SimulatorControl sim = loadSimulator({22319});
    // The driver starts at 400 and goes down in steps of 20. 400, 380 and 360 exceed the limit of
    // 345, and 340 is accepted.
    sim.setFault("queueLimit", 345);
    // The context opens covered by another and the first attempt to raise it fails, so only the
    // second can bring it to the top.
    sim.setFault("openObscured", 1);
    sim.setFault("failingOverlaps", 1);
    LogCapture log;
    DriverRig rig;
    rig.start(0, false);
    Wintab::LOGCONTEXTW c{};
    int queue = 0;
    ASSERT_TRUE(sim.context(0, &c, &queue));
    EXPECT_EQ(queue, 340);
    EXPECT_TRUE(c.lcStatus & Wintab::CXS_ONTOP);
    const auto lines = logged(log);
    // Each line carries the size tried next, not the one just refused: the refusal of 400 logs
    // 380, and the last line shows the 340 that then fits.
    EXPECT_EQ(only(lines, "queue size"), (std::vector<std::string>{"SignPad lib: Preffered queue size too big: 380",
                                                                   "SignPad lib: Preffered queue size too big: 360",
                                                                   "SignPad lib: Preffered queue size too big: 340"}));
    EXPECT_TRUE(contains(lines, "Signpad lib: Moving context to the top succeeded second time!"));
    ASSERT_TRUE(eventually([&] { return rig.manager->tablet_spec() != nullptr; }));
    EXPECT_EQ(rig.manager->tablet_spec()->tablet_type(), 4);
}

TEST_F(Dtu, DriverDescribesAnUnknownModelAsTypeZero)
{
    // Detection would leave this tablet out, but the driver opens it all the same when given its
    // index.
    loadSimulator({30000});
    LogCapture log;
    DriverRig rig;
    rig.start(0, true);
    ASSERT_TRUE(eventually([&] { return rig.manager->tablet_spec() != nullptr; }));
    EXPECT_EQ(rig.manager->tablet_spec()->tablet_type(), 0);
    // Only the type is unknown; the resolution still comes from the axes.
    EXPECT_EQ(rig.manager->tablet_spec()->resolution(), std::make_pair(30000, 14405));
    EXPECT_TRUE(contains(log.peek(),
                         "Signpad lib: wm_set_biometrical_tablet_type: Biometrical tablet type unknown: "
                         "30000"));
}

// Every way the driver can fail to come up ends the connect, with the cause in the log and no
// context left open.
TEST_F(Dtu, DriverStartFailuresNameTheirCause)
{
    using Setup = void (*)(Wintab::SimulatorControl&);
    // Each setup breaks one thing in a simulator that has a single working device. Axis answers of
    // 0, 8 and 12 bytes all count as failed queries, because a full AXIS record takes 16.
    const struct {
        const char* cause;
        Setup setup;
    } cases[] = {
        {"WinTab Services Not Available", [](Wintab::SimulatorControl& s) { s.setFault("unavailable", 1); }},
        {"SignPad lib: Function wt_->pWTInfo(WTI_DDCTXS, 0, &log_context_) failed!",
         [](Wintab::SimulatorControl& s) { s.setFault("noDefaultContexts", 1); }},
        {"Function wt_->pWTInfo(WTI_DEVICES + 0, DVC_X, &TabletX) failed!",
         [](Wintab::SimulatorControl& s) { s.setAxisAnswerSize(Wintab::DVC_X, 12); }},
        {"Function wt_->pWTInfo(WTI_DEVICES, DVC_Y, &TabletY) failed!",
         [](Wintab::SimulatorControl& s) { s.setAxisAnswerSize(Wintab::DVC_Y, 8); }},
        {"Function wt_->pWTInfo(WTI_DEVICES + device_numb_dtu_, DVC_NPRESSURE, &npressure) failed!",
         [](Wintab::SimulatorControl& s) { s.setAxisAnswerSize(Wintab::DVC_NPRESSURE, 0); }},
        // Axes without range: no division by them.
        {"Could Not Open Tablet Context",
         [](Wintab::SimulatorControl& s) {
             // The standard device has to go first: the rig opens index 0, and a device added
             // behind it would not be used. The pressure maximum of 0 is the fault here.
             s.reset();
             s.addDevice(25631, 14405, 0, u"WACF004");
         }},
        {"Could Not Open Tablet Context",
         [](Wintab::SimulatorControl& s) {
             s.reset();
             // An X maximum of 0 leaves that axis without a range.
             s.addDevice(0, 14405, 1023, u"WACF004");
         }},
        {"Could Not Open Tablet Context",
         [](Wintab::SimulatorControl& s) {
             s.reset();
             // A negative Y maximum has to be refused just like a zero one.
             s.addDevice(25631, -1, 1023, u"WACF004");
         }},
        {"Could not set DTU tablet queue size", [](Wintab::SimulatorControl& s) { s.setFault("queueLimit", 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        Wintab::SimulatorControl sim = loadSimulator();
        c.setup(sim);
        LogCapture log;
        {
            DriverRig rig;
            try {
                // The caller gets the same exception text whatever went wrong; the particular
                // cause is found only in the log.
                rig.start(0, false);
                ADD_FAILURE() << "the driver came up";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Could not enable DTU context!");
            }
            // Checked while the rig still exists, so the failing driver itself must have closed
            // what it opened, not the rig's destructor. This matters most for the queue size,
            // which fails with a context already open.
            EXPECT_EQ(sim.contextCount(), 0);
        }
        EXPECT_TRUE(
            contains(logged(log), std::string("Signpad: Exception catched in DriverDTU::WndProc2(): ") + c.cause));
        // Removes the faults along with the module, so the next case starts from a working
        // simulator.
        unload_wintab();
    }
    // Refusing every size tries 380 … 20 and then 0.
    Wintab::SimulatorControl sim = loadSimulator();
    sim.setFault("queueLimit", 0);
    LogCapture log;
    DriverRig rig;
    // The exception leaves start(), but the rig was fully constructed, so its destructor still
    // runs at the end of the test.
    EXPECT_THROW(rig.start(0, false), std::runtime_error);
    const auto steps = only(logged(log), "Preffered queue size too big");
    // From 400 down in steps of 20 the logged sizes are 380, 360 and so on to 20 and then 0, which
    // makes 20 lines.
    ASSERT_EQ(steps.size(), 20u);
    EXPECT_EQ(steps.back(), "SignPad lib: Preffered queue size too big: 0");
}

// A display that goes away ends the capture: when the interface says so, and when inking
// starts without one. A ping asks whether the interface still answers.
TEST_F(Dtu, UnpluggedDisplayEndsTheCapture)
{
    configure(kSimulator);
    ASSERT_TRUE(CaptureDevice::global_init());  // loads the provider
    Wintab::SimulatorControl sim(WintabFunctions::instance().module);
    sim.addDevice(25631, 14405, 1023, u"WACF004");
    // The empty first source leaves the real pen-display detection in place, which asks the
    // simulator. The second replaces the search for pads, so hardware on the test machine cannot
    // add devices. With the mouse unlisted as well, exactly one device remains.
    DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
    CaptureDevice::set_mouse_device_listed(false);
    ASSERT_TRUE(CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false));
    const TabletList devices = CaptureDevice::get_plugged_in_devices();
    ASSERT_EQ(devices.size(), 1u);
    {
        LogCapture log;
        std::shared_ptr<CaptureDevice> device =
            CaptureDevice::connect(devices[0]->instance_id, "test", true, false, "", nullptr);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->api_type(), DTU);
        EXPECT_TRUE(device->is_biometric());
        device->start_capturing();
        // Null means that the 500 ms passed without an event, so the capture did not end while the
        // display was attached.
        EXPECT_EQ(device->get_event(500), nullptr);  // the display is there

        // Removed during a capture: the interface announces the change, and the driver turns it
        // into the TERMINATE event.
        sim.removeDevice(0);
        std::unique_ptr<Event> event = device->get_event(5000);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, Event::TERMINATE);
        // The second path: nothing changes now, so no announcement comes, and the driver has to
        // notice at the start that there is no display.
        device->start_capturing();  // still none
        event = device->get_event(5000);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, Event::TERMINATE);
        // Dropped before the log is read, so that lines written while closing are included.
        device.reset();
        const auto lines = logged(log);
        EXPECT_TRUE(contains(lines, "Signpad lib: WT_INFOCHANGE: DTU Tablet could be disconnected or reconected!"));
        EXPECT_TRUE(contains(lines, "Signpad lib: Tablet was disconnected!"));
        EXPECT_TRUE(
            contains(lines, "Signpad lib: CaptureDeviceDTU::connect: DTU rightmost monitor coordinates: 0,0 0*0"));
    }
    // A ping that the interface does not answer is logged.
    sim.addDevice(25631, 14405, 1023, u"WACF004");
    {
        LogCapture log;
        DriverRig rig;
        rig.start(0, false);
        // Set only after the driver has come up, since the same fault would have made the start
        // fail.
        sim.setFault("unavailable", 1);
        rig.driver->ping();
        // The ping returns no result; its outcome appears only in the log, written by the driver's
        // thread.
        EXPECT_TRUE(eventually([&] { return !only(log.peek(), "Can not communicate").empty(); }));
        EXPECT_TRUE(contains(log.peek(), "Signpad lib: DriverDTU::WndProc2: Tablet is not connected!"));
        // Cleared before the rig goes, so the context is closed through an interface that answers
        // again.
        sim.setFault("unavailable", 0);
    }
    CaptureDevice::global_release();
}

// The provider is unloaded only once the last device has closed its context through it: a
// device that another thread still holds keeps it, since closing it later calls the provider.
TEST_F(Dtu, GlobalReleaseKeepsTheProviderWhileADeviceIsOpen)
{
    configure(kSimulator);
    ASSERT_TRUE(CaptureDevice::global_init());
    Wintab::SimulatorControl sim(WintabFunctions::instance().module);
    sim.addDevice(25631, 14405, 1023, u"WACF004");
    // As in the test above, only the simulated pen display can be found, so the first entry of the
    // list is that display.
    DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
    CaptureDevice::set_mouse_device_listed(false);
    ASSERT_TRUE(CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false));
    const int id = CaptureDevice::get_plugged_in_devices().at(0)->instance_id;

    // Dropped by another thread a moment later: the release waits for it, then unloads.
    std::shared_ptr<CaptureDevice> device = CaptureDevice::connect(id, "test", true, false, "", nullptr);
    ASSERT_TRUE(device);
    // The device is moved into the lambda, which leaves the thread as its only holder. The lambda
    // is mutable because reset() changes the captured pointer.
    std::thread holder([held = std::move(device)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    // Has to block for about 300 ms until the other thread lets go. Unloading at once would remove
    // the code that the closing device still calls.
    CaptureDevice::global_release();
    holder.join();
    EXPECT_FALSE(WintabFunctions::instance().module.isLoaded());

    // Still held: the provider stays, and the device closes through it afterwards.
    ASSERT_TRUE(CaptureDevice::global_init());
    // The provider was unloaded and loaded again, so the earlier control no longer fits, and the
    // display has to be added once more.
    Wintab::SimulatorControl again(WintabFunctions::instance().module);
    again.addDevice(25631, 14405, 1023, u"WACF004");
    ASSERT_TRUE(CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true));
    // The id is fetched again, because the new detection may have given the display another one.
    device = CaptureDevice::connect(CaptureDevice::get_plugged_in_devices().at(0)->instance_id, "test", true, false, "",
                                    nullptr);
    ASSERT_TRUE(device);
    {
        LogCapture log;
        // This thread holds the device itself, so waiting cannot help: the call has to give up,
        // log the reason and return.
        CaptureDevice::global_release();
        EXPECT_TRUE(contains(logged(log),
                             "Signpad lib: A capture device is still open: the pen-tablet provider stays loaded."));
    }
    EXPECT_TRUE(WintabFunctions::instance().module.isLoaded());
    {
        LogCapture log;
        device.reset();
        // Closing the context after the release still works, because the provider was kept.
        EXPECT_TRUE(only(logged(log), "Could not close tablet context").empty());
    }
    // With no device left, a further release unloads the provider that the previous one had to
    // keep.
    CaptureDevice::global_release();
    EXPECT_FALSE(WintabFunctions::instance().module.isLoaded());
}

TEST_F(Dtu, PadtoolDemoShowsDeviceSpecAndSamples)
{
    const QString padtool = QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool");
    QByteArray out, err;
    // No provider configured: the warning, and no device.
    ASSERT_EQ(TestEnv::run(padtool, {"dtu-demo"}, &out, 60000, &err), 1) << err.toStdString();
    EXPECT_TRUE(out.contains("log: " + QByteArray::fromStdString(kNotLoaded))) << out.toStdString();

    // The simulator on an X server of its own (the pen display is its screen).
    out.clear();
    // A display number of its own: "-a" alone may race with other tests' servers. -noreset:
    // padtool's Qt runs offscreen here, so between its own short X connections the server
    // would have no client and reset, and a monitor query in that moment finds none.
    const QString number = QString::number(4200 + QRandomGenerator::global()->bounded(3000));
    // The options before the tool's path belong to xvfb-run, those after it to the tool. The run
    // may take up to 60 seconds.
    ASSERT_EQ(TestEnv::run("xvfb-run",
                           {"-a", "-n", number, "-s", "-noreset -screen 0 1920x1080x24 -nolisten tcp", padtool,
                            "dtu-demo", "--wintab-sim", "--model", "4"},
                           &out, 60000, &err),
              0)
        << err.toStdString() << out.toStdString();
    const QStringList lines = QString::fromUtf8(out).split('\n');
    // Returns the first line with the given start, or an empty string, so a missing line shows up
    // as a failed comparison.
    auto line = [&lines](const QString& start) {
        for (const QString& l : lines)
            if (l.startsWith(start))
                return l;
        return QString();
    };
    EXPECT_EQ(line("Device "), "Device 2: Signature Display, type 4, PnP id WACF104, Wintab device 0");
    EXPECT_TRUE(line("TabletSpec: ").startsWith("TabletSpec: Signature Display, input resolution 25631 x 14417, NIC"));
    EXPECT_EQ(line("6 samples"), "6 samples (time ms, x, y in tablet units, pressure 0..32767):");
    // The spaces around 1010 pick the sample by its time column; the same digits in a coordinate
    // would not match.
    EXPECT_EQ(line("  1010 "), "  1010 7689 5768 17296");
}
