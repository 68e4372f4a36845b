/*
 * Runs the STU driver against simulated pads and checks detection, the pad session, pen tracking,
 * images, pings and error reporting. Pads are plugged into one shared Simulator, found by
 * detection, and then driven either through Rig, which exposes the driver, or through a full
 * CaptureDevice. Results are read back from the simulator's state and screen, the captured log,
 * the manager's events and the listeners that Recorder installs. Drivers work on their own
 * threads, so checks wait on a condition, poll, or sleep where nothing signals completion. Where a
 * Recorder and a Rig are used together, the Recorder is declared first so that it outlives the
 * driver thread.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "PadTestSupport.h"
#include "platform/stukit/Simulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetection.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/MessageError.h"
#include "signpad/PadPicture.h"
#include "signpad/PenPoint.h"
#include "signpad/STUDetection.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/drivers/DriverSTU.h"

using namespace TORVEX::SignPad;
using Platform::StuKit::PadOptions;
using Platform::StuKit::SerialText;
using Platform::StuKit::Simulator;
using PenSample = WacomGSS::STU::ProtocolHelper::PenData;

namespace {

// What the drivers hand to their tablet managers.
class Recorder {
public:
    // The listeners are static to DriverSTU, so one Recorder hears the drivers of all Rigs alive
    // at the time, and two Recorders must not overlap. Both callbacks capture this and lock the
    // mutex, because they are called while the test's own thread reads the same vectors.
    Recorder()
    {
        DriverSTU::set_listeners(
            [this](const PenPoint& p) {
                std::lock_guard<std::mutex> guard(mutex);
                pens.push_back(p);
                changed.notify_all();
            },
            [this](std::int32_t code) {
                std::lock_guard<std::mutex> guard(mutex);
                errors.push_back(code);
                changed.notify_all();
            });
    }
    // Replaces the listeners with empty ones, since the old ones point into this object.
    ~Recorder() { DriverSTU::set_listeners({}, {}); }

    // The predicate runs with the mutex held, so it reads pens and errors directly. Calling
    // takePens() or errorCodes() inside it would lock the same non-recursive mutex twice. Returns
    // the predicate's last value, so false means the time ran out.
    bool waitFor(const std::function<bool()>& done, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    // Returns a copy, so the caller can walk it while the driver thread goes on adding codes.
    std::vector<std::int32_t> errorCodes()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return errors;
    }
    void clearErrors()
    {
        std::lock_guard<std::mutex> guard(mutex);
        errors.clear();
    }
    // Swapping leaves pens empty, so each call returns just the points that came since the one
    // before. Callers also use it to throw away leftovers before a new run.
    std::vector<PenPoint> takePens()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<PenPoint> out;
        out.swap(pens);
        return out;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PenPoint> pens;
    std::vector<std::int32_t> errors;
};

// A tablet manager and an STU driver, put together as the STU connect does, with the driver
// reachable for the test.
struct Rig {
    // info must not be null, as its screen size is read at once. The order matters: the manager's
    // thread runs first, then the driver is built and its thread started, and the manager gets the
    // driver only after the wait on that thread. A pad that cannot be opened does not fail here;
    // the Rig is still built and has_tablet() tells the difference.
    explicit Rig(const std::shared_ptr<TabletInfo>& info)
    {
        manager = std::make_shared<TabletManager>(STU, std::weak_ptr<CaptureDevice>(),
                                                  std::make_pair(info->screen_width, info->screen_height),
                                                  std::make_pair(0.0f, 0.0f), false, false);
        manager->start_thread();
        driver = std::make_shared<DriverSTU>(manager, info);
        const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
        // The thread is handed a weak pointer, so this argument does not keep the driver alive
        // once the Rig lets go of it.
        std::thread thread(&DriverSTU::driver_thread, sync, std::weak_ptr<DriverSTU>(driver));
        // A std::thread destroyed while still joinable ends the program, so the driver has to take
        // the handle over before this local goes out of scope.
        driver->set_thread(thread);
        sync->wait(1, 6000, "Rig");
        manager->set_driver(driver);
    }
    // Stops the manager before the driver, and drops both references only after both have been
    // told to end.
    ~Rig()
    {
        manager->terminate();
        driver->stop();
        driver.reset();
        manager.reset();
    }
    // Takes a pointer to a TabletDriver member, so one helper serves the requests whose only
    // argument is a Synchronizator. Because the request is finished on return, tests can read the
    // simulator's state on the next line without waiting.
    void request(void (TabletDriver::*call)(std::shared_ptr<Synchronizator>))
    {
        const std::shared_ptr<Synchronizator> sync = Synchronizator::create(1);
        (driver.get()->*call)(sync);
        // The driver releases the request before the call returns. A wait reports "too long"
        // by the time it took, so it is given room for a thread that is not scheduled at once.
        EXPECT_FALSE(sync->wait(1, 2000, "request"));
    }
    // Nobody waits on this Synchronizator. The tests read the pad's screen straight afterwards and
    // so rely on the image being written by the time the call returns.
    void image(const PadPicture& picture)
    {
        driver->request_set_tablet_background_image(picture, Synchronizator::create(1));
    }
    void image(const std::string& base64) { image(PadPicture::of_base64(base64)); }
    // The events that arrive within `ms` of each other; the first may take up to `firstMs`, since it
    // crosses the manager's thread, which a loaded machine may not schedule at once.
    std::vector<int> events(int ms, int firstMs = 0)
    {
        std::vector<int> types;
        // A null event means the wait ran out and ends the loop. Each event received starts a new
        // wait of ms: events(300, 5000) allows 5 s for the first and 300 ms for each one after it.
        // Comparing the result with a one-element list therefore also shows that no second event
        // followed within 300 ms.
        while (std::unique_ptr<Event> e = manager->get_event(types.empty() ? std::max(ms, firstMs) : ms))
            types.push_back(e->type);
        return types;
    }

    std::shared_ptr<TabletManager> manager;
    std::shared_ptr<DriverSTU> driver;
};

// The default x of 4800 is half of model 0xA5's tabletMaxX of 9600. An rdy of 0 stands for a pen
// out of range, whatever the pressure says.
PenSample sample(std::uint16_t pressure, std::uint16_t x = 4800, std::uint16_t y = 3000, std::uint8_t rdy = 1)
{
    PenSample s;
    s.rdy = rdy;
    s.pressure = pressure;
    s.x = x;
    s.y = y;
    return s;
}

// The pen out of range with no pressure, used to end strokes and to bring the tracker back to its
// starting state.
const PenSample kAway = sample(0, 4800, 3000, 0);

// Matches by device path and not by list position, because positions shift as pads are plugged and
// unplugged. A miss is recorded as a test failure and returns null.
std::shared_ptr<TabletInfo> detectOne(int pad)
{
    for (const auto& info : detect_STU_devices()) {
        if (stu_device_path(*info) == Simulator::instance().state(pad)->path)
            return info;
    }
    ADD_FAILURE() << "pad " << pad << " not detected";
    return nullptr;
}

// The instance id under which the detector lists the pad.
int detectedId(int pad)
{
    // The list is refreshed first, since the pad may have been plugged in after the last
    // detection.
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    for (const auto& info : CaptureDevice::get_plugged_in_tablets()) {
        if (info->device_type == STU && stu_device_path(*info) == Simulator::instance().state(pad)->path)
            return info->instance_id;
    }
    return -1;
}

// Waits until the pad has answered `reads` status queries (the first ping is posted, so it
// may come a moment after connect).
bool statusReadsReach(int pad, int reads)
{
    // Gives up after 500 rounds of 10 ms, about 5 s. The count is read once more for the result,
    // and a higher count than asked for also passes, so callers that need an exact number compare
    // it themselves afterwards.
    for (int i = 0; i < 500 && Simulator::instance().state(pad)->statusReads < reads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Simulator::instance().state(pad)->statusReads >= reads;
}

// Keeps order and repeats, so the size of the result is the number of log lines that contain the
// text.
std::vector<std::string> containing(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}

// A white picture whose bottom quarter is a coloured band. At 800 x 480 the band starts at y 360
// and is 120 high, so a pixel at y 470 tells whether the picture is on the pad. The default grey
// of 200 can be told from both white paper and dark ink.
std::string picture(int w, int h, QColor band = QColor(200, 200, 200))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so nothing is painting on the
    // image any more when it is copied below.
    QPainter(&image).fillRect(0, h * 3 / 4, w, h / 4, band);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

// The simulator is one instance for the whole program. Unplugging on both sides of a test keeps a
// pad left by a test that ended early out of the next one, where it would change the detected
// counts and positions.
class StuDriver : public ::testing::Test {
protected:
    void SetUp() override { Simulator::instance().unplugAll(); }
    void TearDown() override { Simulator::instance().unplugAll(); }
};

}  // namespace

// Pads are expected in the order they were plugged in, with device_index equal to that position.
// The serial is the Eserial where the pad has one and otherwise the UID2 text, as the noEserial
// pad with UID2TEXT42 shows. A model without a name of its own, 0xA7, is still listed with its
// screen size.
TEST_F(StuDriver, DetectionNamesPadsAndTakesTheirSerial)
{
    Simulator& sim = Simulator::instance();
    const int a3 = sim.plug(0xA3);
    const int a7 = sim.plug(0xA7);
    const int noEserial = sim.plug(0xA5, {SerialText::given(""), SerialText::given("UID2TEXT42")});
    const int neither = sim.plug(0xA2);
    const int a1 = sim.plug(0xA1);
    const TabletList found = detect_STU_devices();
    // Has to stop the test on a mismatch, because the loop below uses positions in found to index
    // the five entries of expected.
    ASSERT_EQ(found.size(), 5u);
    const struct {
        int pad;
        const char* name;
        int width, height;
        std::string serial;
    } expected[] = {
        {a3, "STU_520A", 800, 480, sim.state(a3)->eserial},
        {a7, "Unsupported tablet", 800, 480, sim.state(a7)->eserial},
        {noEserial, "STU_530", 800, 480, "UID2TEXT42"},
        {neither, "STU_300", 320, 160, ""},
        {a1, "STU_500", 640, 480, sim.state(a1)->uid2},  // a model without Eserial
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const TabletInfo& info = *found[i];
        EXPECT_EQ(info.tablet_name, expected[i].name);
        EXPECT_EQ(info.device_type, STU);
        EXPECT_EQ(info.tablet_type, 6);
        EXPECT_EQ(info.screen_width, expected[i].width);
        EXPECT_EQ(info.screen_height, expected[i].height);
        EXPECT_EQ(info.device_index, static_cast<int>(i));
        EXPECT_EQ(info.serial_number, expected[i].serial);
        EXPECT_FALSE(info.is_remote);
        EXPECT_EQ(stu_device_path(info), sim.state(expected[i].pad)->path);
    }
    // Shows that the serial comparison for a3 was made against real text.
    EXPECT_FALSE(sim.state(a3)->eserial.empty());
    EXPECT_EQ(sim.state(a3)->openInterfaces, 0);  // each pad opened for a moment only
}

// A failing pad ends the scan instead of being skipped. With the first of two pads failing to
// connect the list is empty, although the second would have opened.
TEST_F(StuDriver, DetectionStopsAtAPadThatCannotBeOpened)
{
    LogCapture log;
    Simulator& sim = Simulator::instance();
    const int first = sim.plug(0xA5);
    sim.plug(0xA3);
    // Arms one failure for this pad alone at the named step; the next detection goes through
    // again.
    ASSERT_TRUE(sim.failNext(first, "connect", "io"));
    EXPECT_TRUE(detect_STU_devices().empty());
    EXPECT_EQ(containing(logged(log), "SignPad lib: Error returned from connect: ").size(), 1u);
    EXPECT_EQ(detect_STU_devices().size(), 2u);  // the failure was once

    // A failure inside a pad ends the scan too, keeping what was found before it.
    const int third = sim.plug(0xA1);
    ASSERT_TRUE(sim.failNext(third, "capability", "io", "broken"));
    EXPECT_EQ(detect_STU_devices().size(), 2u);
}

// Compares a pad that gets an encrypted session with one that does not. The first must reach
// capturing with a session id and an encryption type, and the second must stay out of capturing
// and log one line saying so.
TEST_F(StuDriver, ConnectStartsTheDriverAndTheEncryptedSession)
{
    Simulator& sim = Simulator::instance();
    const int encrypted = sim.plug(0xA5);
    const int plain = sim.plug(0xA2);
    {
        // The block gives the encrypted pad a log of its own, so the count of zero below cannot be
        // disturbed by the line the plain pad logs later.
        LogCapture log;
        auto device = CaptureDevice::connect(detectedId(encrypted), "TEST", false, false, "", nullptr);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->api_type(), STU);
        EXPECT_TRUE(sim.state(encrypted)->capturing);
        // 32767 is the largest value a signed 16-bit number holds.
        EXPECT_LE(sim.state(encrypted)->sessionId, 32767u);
        EXPECT_EQ(sim.state(encrypted)->encryptionType, 3);
        EXPECT_EQ(sim.state(encrypted)->inkingMode, 0);  // inking stays off until capture starts
        EXPECT_TRUE(statusReadsReach(encrypted, 1));     // the first ping
        // Exact, so it must come after the wait above; read earlier, it could still be 0.
        EXPECT_EQ(sim.state(encrypted)->statusReads, 1);
        // Detection while the driver holds the pad.
        EXPECT_EQ(detect_STU_devices().size(), 2u);
        device->start_capturing();
        EXPECT_EQ(sim.state(encrypted)->inkingMode, 1);
        // Releasing the device has to close the pad before it returns, as the next lines read the
        // pad's state without waiting.
        device.reset();
        EXPECT_EQ(sim.state(encrypted)->openInterfaces, 0);
        EXPECT_FALSE(sim.state(encrypted)->capturing);
        EXPECT_EQ(containing(logged(log), "Encription is not supported").size(), 0u);
    }
    LogCapture log;
    auto device = CaptureDevice::connect(detectedId(plain), "TEST", false, false, "", nullptr);
    EXPECT_FALSE(sim.state(plain)->capturing);
    EXPECT_EQ(containing(logged(log), "Signpad lib: Encription is not supported for this tablet!").size(), 1u);
    // Differs from the connect above in its third argument alone, and with it set the call is
    // expected to throw instead of logging and carrying on.
    EXPECT_THROW(CaptureDevice::connect(detectedId(plain), "TEST", true, false, "", nullptr), std::runtime_error);
}

// The detected info must lead back to the same physical pad, not to the same position. Detection
// saw a at 0 and b at 1; once a is unplugged and c plugged in, b is at 0 and c at 1. Opening
// found[1] by its index would therefore take c, and the test checks that b is opened and c left
// alone.
TEST_F(StuDriver, ReopensTheDetectedPadWhereverItMovedElseReportsItGone)
{
    Simulator& sim = Simulator::instance();
    const int a = sim.plug(0xA1);
    const int b = sim.plug(0xA3);
    const TabletList found = detect_STU_devices();
    ASSERT_EQ(found.size(), 2u);
    sim.unplug(a);
    const int c = sim.plug(0xA5);  // now at b's old position
    {
        // This Recorder and Rig must be gone before the second pair is made: the listeners are
        // shared, and b is later expected to have no open interface.
        Recorder recorder;
        Rig rig(found[1]);  // b, detected at position 1
        EXPECT_TRUE(rig.driver->has_tablet());
        EXPECT_EQ(sim.state(b)->openInterfaces, 1);
        EXPECT_TRUE(sim.state(b)->capturing);
        EXPECT_EQ(sim.state(c)->openInterfaces, 0);
    }
    LogCapture log;
    Recorder recorder;
    Rig rig(found[0]);  // a: gone
    EXPECT_FALSE(rig.driver->has_tablet());
    EXPECT_EQ(containing(logged(log), "SignPad lib: DriverSTU: ERROR opening device... (STU driver thread)").size(),
              1u);
    EXPECT_EQ(sim.state(b)->openInterfaces, 0);
    EXPECT_EQ(sim.state(c)->openInterfaces, 0);
    // Every request, and the pad session itself, is answered as a device that is not there.
    rig.request(&TabletDriver::request_enable_inking);
    rig.request(&TabletDriver::request_clear_screen);
    rig.image(picture(640, 480));
    const std::vector<std::int32_t> codes = recorder.errorCodes();
    // Three requests give at least three codes. The failed session may add more, so the count has
    // a lower bound and no exact value.
    ASSERT_GE(codes.size(), 3u);
    for (std::int32_t code : codes)
        EXPECT_EQ(code, MessageError::DEVICE_DISCONNECTED);
}

// Feeds pen samples through the simulator and compares the resulting points with a table. A stroke
// starts at the third pressing report in a row with three points at that report's position: pen up
// without pressure, pen up with pressure, pen down with pressure. After that each pressing report
// gives one point, and the lift gives one with pressure 0 while still marked down. The samples
// place the starting threshold above 20 and at most 30, and the releasing one above 16 and at most
// 19.
TEST_F(StuDriver, InkStateTableTurnsReportsIntoPenPoints)
{
    Simulator& sim = Simulator::instance();
    for (std::uint16_t model : {0xA5, 0xA1, 0xA2}) {  // one sample per report, two per report, plain
        SCOPED_TRACE(model);
        const int pad = sim.plug(model);
        const WacomGSS::STU::Capability cap = Simulator::modelCapability(model);
        Recorder recorder;
        Rig rig(detectOne(pad));
        rig.request(&TabletDriver::request_enable_inking);

        // Runs samples, then takes the pen away and draws a short stroke at (0, 0), whose four
        // points show that everything before them has been handled.
        auto run = [&](std::vector<PenSample> samples) {
            // Drops points left from an earlier run, which would otherwise be counted with this
            // one.
            recorder.takePens();
            // The two kAway samples close whatever the case left open. The closing stroke then
            // gives (0, up), (500, up), (500, down) and (0, down), all at the origin. The wait
            // below looks for that last point, which no table case produces since their strokes
            // lie at x 100 or more.
            samples.insert(samples.end(), {kAway, kAway, sample(500, 0, 0), sample(500, 0, 0), sample(500, 0, 0),
                                           sample(0, 0, 0), sample(0, 0, 0, 0)});
            EXPECT_TRUE(sim.sendSamples(pad, samples, std::nullopt, 1));
            EXPECT_TRUE(recorder.waitFor([&] {
                return !recorder.pens.empty() && recorder.pens.back().x == 0 && recorder.pens.back().pressure == 0 &&
                       recorder.pens.back().state;
            }));
            std::vector<PenPoint> out = recorder.takePens();
            EXPECT_GE(out.size(), 4u);
            // The EXPECT above does not stop the test, so the min keeps the erase inside the
            // vector when fewer than four points came.
            out.erase(out.end() - std::min<std::size_t>(4, out.size()), out.end());
            return out;
        };
        // Holds no y, because the table samples that lead to points all use the default y of 3000;
        // the comparison below maps that same value.
        struct Expect {
            std::int32_t pressure;
            bool down;
            std::uint16_t x;  // tablet x of the sample it belongs to
        };
        // Two cases are less obvious. A lift after just two pressing reports still sends three
        // points, the middle one with a pressure of 1, so a very short touch leaves a dot. After a
        // lift, the first new pressing report sends nothing and the second carries on with a
        // single down point, without the two pen-up points that open a fresh stroke.
        const struct Case {
            const char* what;
            std::vector<PenSample> samples;
            std::vector<Expect> points;
        } cases[] = {
            {"a single pressing report sends nothing", {sample(500), sample(0), kAway}, {}},
            {"two pressing reports then a lift: three samples at the lift",
             {sample(500, 1000), sample(500, 2000), sample(0, 3000)},
             {{0, false, 3000}, {1, false, 3000}, {0, true, 3000}}},
            {"the third pressing report starts the stroke",
             {sample(300, 1000), sample(400, 2000), sample(500, 3000), sample(600, 4000), sample(0, 5000)},
             {{0, false, 3000}, {500, false, 3000}, {500, true, 3000}, {600, true, 4000}, {0, true, 5000}}},
            {"while down the lower threshold holds the stroke",
             {sample(30, 100), sample(30, 200), sample(30, 300), sample(19, 400), sample(16, 500), kAway},
             {{0, false, 300}, {30, false, 300}, {30, true, 300}, {19, true, 400}, {0, true, 500}}},
            {"below the pen-down threshold nothing starts",
             {sample(20), sample(20), sample(20), sample(20), sample(0)},
             {}},
            {"a pen out of range never presses",
             {sample(800, 1, 1, 0), sample(800, 1, 1, 0), sample(800, 1, 1, 0)},
             {}},
            {"pressing again right after a lift goes on inking",
             {sample(500, 100), sample(500, 200), sample(500, 300), sample(10, 400), sample(500, 500), sample(500, 600),
              kAway, kAway},
             {{0, false, 300}, {500, false, 300}, {500, true, 300}, {0, true, 400}, {500, true, 600}, {0, true, 4800}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::vector<PenPoint> got = run(c.samples);
            // Stops here on a mismatch, since the loop indexes both lists with the same i.
            ASSERT_EQ(got.size(), c.points.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].pressure, c.points[i].pressure) << i;
                EXPECT_EQ(got[i].state, c.points[i].down) << i;
                EXPECT_FLOAT_EQ(got[i].x, DriverSTU::to_screen(c.points[i].x, 3000, cap).first) << i;
                EXPECT_FLOAT_EQ(got[i].y, DriverSTU::to_screen(0, 3000, cap).second) << i;
            }
        }

        // Reports while inking is off are dropped without moving the tracker: had the two
        // presses counted, the third would start a stroke. The pen is first taken away with
        // inking on, so that the tracker starts from Up whatever the last run left queued.
        ASSERT_TRUE(sim.sendSamples(pad, {kAway, kAway}, std::nullopt, 1));
        // These samples give no points to wait for, so a pause lets them be handled before inking
        // is switched off.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rig.request(&TabletDriver::request_disable_inking);
        ASSERT_TRUE(sim.sendSamples(pad, {sample(500), sample(500)}, std::nullopt, 1));
        // Without this pause the two presses could still be queued when inking comes back on, and
        // would then count towards a stroke.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rig.request(&TabletDriver::request_enable_inking);
        EXPECT_TRUE(run({sample(500), sample(0)}).empty());
        // The pad goes while the Rig still holds it, so the Rig's destructor runs against a pad
        // that is no longer there. It also keeps the next model the only pad plugged in.
        sim.unplug(pad);
    }
}

// The same stroke is sent twice, first marked with a session id one too high and then with the
// right one. A stroke of three presses and a lift gives 3 + 1 = 4 points, so 8 would mean that the
// foreign reports had been accepted.
TEST_F(StuDriver, ReportsOfAnotherSessionAreDropped)
{
    Simulator& sim = Simulator::instance();
    for (std::uint16_t model : {0xA5, 0xA3}) {
        SCOPED_TRACE(model);
        const int pad = sim.plug(model);
        Recorder recorder;
        Rig rig(detectOne(pad));
        rig.request(&TabletDriver::request_enable_inking);
        const std::uint32_t session = rig.driver->session();
        EXPECT_EQ(sim.state(pad)->sessionId, session);
        const std::vector<PenSample> stroke = {
            sample(500, 100), sample(500, 200), sample(500, 300), sample(0, 400), kAway, kAway};
        ASSERT_TRUE(sim.sendSamples(pad, stroke, session + 1, 1));
        ASSERT_TRUE(sim.sendSamples(pad, stroke, session, 1));
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.pens.size() >= 4; }));
        // The wait above ends at four points; this pause gives surplus ones time to show up before
        // the exact count.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(recorder.takePens().size(), 4u);  // only the second stroke
        sim.unplug(pad);
    }
}

// Needs only model data and static functions, so it runs without the fixture and without a pad.
TEST(StuMapping, LargestTabletValueMapsBelowTheScreenAndStrokesMapBack)
{
    const WacomGSS::STU::Capability cap = Simulator::modelCapability(0xA5);
    ASSERT_EQ(cap.tabletMaxX, 9600);
    ASSERT_EQ(cap.screenWidth, 800);
    const auto [x, y] = DriverSTU::to_screen(9600, 6000, cap);
    // The divisor is 9600 + 12, where 12 = 9600 / 800 is the number of tablet units per pixel. The
    // largest tablet x thus maps to about 799.001 and stays below the screen width.
    EXPECT_FLOAT_EQ(x, 800.0f * 9600 / 9612);
    EXPECT_LT(x, 800.0f);
    EXPECT_LT(y, 480.0f);
    // Stroke points of every model come back to their pixels within a twentieth of one.
    for (std::uint16_t model : Simulator::models()) {
        const WacomGSS::STU::Capability c = Simulator::modelCapability(model);
        // Steps of 7 pixels keep the loop short, and the modulo walks y along with x: on an 800 x
        // 480 screen, x 483 is tested with y 3.
        for (int px = 0; px < c.screenWidth; px += 7) {
            const auto tablet = Simulator::toTablet(px, px % c.screenHeight, c);
            const auto back = DriverSTU::to_screen(tablet.first, tablet.second, c);
            EXPECT_NEAR(back.first, px, 0.05) << model;
            EXPECT_NEAR(back.second, px % c.screenHeight, 0.05) << model;
        }
    }
}

// For each model, sends a picture of exactly the screen's size and then one of 100 x 60. The first
// must be written without a warning, the second must warn once and still be written, and neither
// may report an error.
TEST_F(StuDriver, BackgroundImageResizesAndPicksTheEncodingMode)
{
    Simulator& sim = Simulator::instance();
    const struct {
        std::uint16_t model;
        int mode;
    } cases[] = {{0xA5, 20}, {0xA8, 4}, {0xA7, 18}, {0xA3, 2}, {0xA1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const int pad = sim.plug(c.model);
        const WacomGSS::STU::Capability cap = Simulator::modelCapability(c.model);
        Recorder recorder;
        Rig rig(detectOne(pad));
        {
            LogCapture log;
            // A black band on white gives the two ends of the grey scale, so the pixel checks can
            // ask for exactly 0 and 255 on each of these models. The pixel 5 from the bottom lies
            // in the band, the one 5 from the top above it.
            rig.image(picture(cap.screenWidth, cap.screenHeight, QColor(0, 0, 0)));
            EXPECT_TRUE(containing(logged(log), "WARNING: image dimensions").empty());
        }
        EXPECT_EQ(sim.state(pad)->lastImageMode, c.mode);
        EXPECT_EQ(sim.state(pad)->imageWrites, 1);
        QImage screen = sim.screen(pad);
        EXPECT_EQ(qGray(screen.pixel(5, cap.screenHeight - 5)), 0);
        EXPECT_EQ(qGray(screen.pixel(5, 5)), 255);
        {
            LogCapture log;
            rig.image(picture(100, 60, QColor(0, 0, 0)));
            // Compared with the log character by character, so the spelling and the double space
            // have to stay in step with the driver's message.
            const std::string line = "SignPad lib: WARNING: image dimensions (100 x 60)  does not match talbet (" +
                                     std::to_string(cap.screenWidth) + " x " + std::to_string(cap.screenHeight) +
                                     ") dimensions!";
            EXPECT_EQ(containing(logged(log), line).size(), 1u);
        }
        EXPECT_EQ(sim.state(pad)->imageWrites, 2);  // resized to the screen, then written
        EXPECT_TRUE(recorder.errorCodes().empty());
        sim.unplug(pad);
    }
}

// A stored picture reaches the pad as the bitmap it is; the pad shows the same pixels as for the
// same picture sent as Base64 PNG text, at the screen's size and scaled to it.
TEST_F(StuDriver, BitmapAndTextOfAPictureShowTheSamePixels)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    Rig rig(detectOne(pad));
    // The first size equals the screen and needs no scaling; the second has another width and
    // another shape, so both ways of sending must also scale alike.
    for (const QSize size : {QSize(800, 480), QSize(1000, 333)}) {
        SCOPED_TRACE(size.width());
        QImage image(size, QImage::Format_RGB32);
        // Two gradients plus x ^ y, which changes from pixel to pixel, so that a difference in
        // scaling or colour handling would show.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 0xff));
        // QImage shares its pixels until one side writes to them, so a change made through bitmap
        // would leave image untouched as the reference for the last check in the loop.
        const auto bitmap = std::make_shared<QImage>(image);
        rig.image(ImageConverter::instance().to_base64(bitmap));
        const QImage fromText = sim.screen(pad);
        rig.image(PadPicture::of_bitmap(bitmap));
        const QImage fromBitmap = sim.screen(pad);
        ASSERT_EQ(fromBitmap.size(), QSize(800, 480));
        EXPECT_EQ(fromBitmap, fromText);
        EXPECT_EQ(*bitmap, image);  // the stored picture is left as it was
    }
    // Two sizes, each sent two ways. Equal screens alone would also be seen if the second picture
    // of a pair had never been written.
    EXPECT_EQ(sim.state(pad)->imageWrites, 4);
}

// A picture scaled ahead while the windows are made shows as one scaled when shown; a picture
// other than the one scaled ahead is scaled itself, never shown as the other.
TEST_F(StuDriver, APictureScaledAheadShowsAsTheSamePictureScaledWhenShown)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    Rig rig(detectOne(pad));
    // The seed changes the red and green channels, so pictures of equal size and format differ in
    // content and cannot be told apart by their dimensions.
    const auto pattern = [](int seed) {
        auto bitmap = std::make_shared<QImage>(2000, 1000, QImage::Format_RGB32);
        for (int y = 0; y < bitmap->height(); ++y)
            for (int x = 0; x < bitmap->width(); ++x)
                bitmap->setPixel(x, y, qRgb((x * seed) & 0xff, (y * 3 + seed) & 0xff, (x ^ y) & 0xff));
        return bitmap;
    };
    const auto first = pattern(1);
    const auto second = pattern(7);
    // Both pictures are first shown without preparation, and these screens are the references for
    // everything below.
    rig.image(PadPicture::of_bitmap(first));
    const QImage firstShown = sim.screen(pad);
    rig.image(PadPicture::of_bitmap(second));
    const QImage secondShown = sim.screen(pad);
    // If the two screens were equal, the checks below could not tell which picture was shown.
    ASSERT_NE(firstShown, secondShown);

    rig.driver->prepare_ahead(first);
    rig.image(PadPicture::of_bitmap(first));
    EXPECT_EQ(sim.screen(pad), firstShown);
    // Prepares one picture and shows the other, so that using the prepared pixels without checking
    // whose they are would be caught.
    rig.driver->prepare_ahead(first);
    rig.image(PadPicture::of_bitmap(second));
    EXPECT_EQ(sim.screen(pad), secondShown);
    // What was scaled ahead went with the picture shown: the first is scaled again.
    rig.image(PadPicture::of_bitmap(first));
    EXPECT_EQ(sim.screen(pad), firstShown);
    // Five calls to image and five writes: preparing ahead sends nothing to the pad.
    EXPECT_EQ(sim.state(pad)->imageWrites, 5);
}

// Clearing ink clears the whole pad, so the last image has to be written again and inking put back
// on. Clearing the screen, at the end, leaves the pad white without bringing the image back.
TEST_F(StuDriver, ClearInkWritesTheImageAgain)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    Rig rig(detectOne(pad));
    rig.request(&TabletDriver::request_clear_ink);  // no image yet: only cleared
    EXPECT_EQ(sim.state(pad)->clears, 1);
    EXPECT_EQ(sim.state(pad)->imageWrites, 0);

    rig.image(picture(800, 480));
    rig.request(&TabletDriver::request_enable_inking);
    ASSERT_TRUE(sim.stroke(pad, {{100, 100}, {200, 100}, {300, 100}, {400, 100}}));
    // The pixel lies on the stroke between x 200 and 300. Seeing it dark here gives meaning to the
    // white expected after the clear.
    EXPECT_LT(qGray(sim.screen(pad).pixel(250, 100)), 100);
    rig.request(&TabletDriver::request_clear_ink);
    EXPECT_EQ(sim.state(pad)->clears, 2);
    EXPECT_EQ(sim.state(pad)->imageWrites, 2);
    const QImage screen = sim.screen(pad);
    EXPECT_EQ(qGray(screen.pixel(250, 100)), 255);  // the ink is gone
    EXPECT_EQ(qGray(screen.pixel(250, 470)), 200);  // the image is back
    EXPECT_EQ(sim.state(pad)->inkingMode, 1);       // inking again, as before

    rig.request(&TabletDriver::request_clear_screen);
    // This pixel was in the grey band a moment ago, so white means the image was not drawn again.
    EXPECT_EQ(qGray(sim.screen(pad).pixel(250, 470)), 255);
}

// First checks which status codes are logged or treated as fatal, then how each kind of device
// failure becomes a log line, an error code and a TERMINATE event. One pad and one Rig serve all
// rows, so the driver must still accept requests after each failure.
TEST_F(StuDriver, StatusCodesAndTheErrorMapping)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    Recorder recorder;
    Rig rig(detectOne(pad));
    // Only pings read the status, once each, in order on the driver's thread; setting the driver
    // posted the first. Once a ping's read is seen, all the pings before it have logged and
    // reported what they found.
    ASSERT_TRUE(statusReadsReach(pad, 1));
    // The status is set and the count taken before the ping is posted; otherwise the ping could
    // read the old status or already be included in before. A failed ASSERT leaves only this
    // lambda, not the whole test.
    auto pingWith = [&](std::uint8_t status) {
        sim.setStatus(pad, status);
        const int before = sim.state(pad)->statusReads;
        rig.driver->ping();
        ASSERT_TRUE(statusReadsReach(pad, before + 1));
    };
    {
        LogCapture log;
        pingWith(2);
        pingWith(1);
        // This last ping serves as the barrier: once it has been read, the results of 2 and 1 are
        // complete. The same goes for the final 0 in the next block.
        pingWith(0);
        const auto lines = logged(log);
        EXPECT_EQ(containing(lines, "Signpad lib: DriverSTU::wm_ping(): Tablet status code: 2").size(), 1u);
        // One line for three pings, so the codes 1 and 0 are passed over in silence.
        EXPECT_EQ(containing(lines, "Tablet status code").size(), 1u);
        EXPECT_TRUE(recorder.errorCodes().empty());
        EXPECT_TRUE(rig.events(100).empty());
    }
    {
        LogCapture log;
        pingWith(255);
        pingWith(0);
        const auto lines = logged(log);
        EXPECT_EQ(containing(lines, "Tablet status code: 255").size(), 1u);
        EXPECT_EQ(containing(lines, "Signpad lib: Tablet is not ready! Status code: SystemReset").size(), 1u);
        EXPECT_EQ(recorder.errorCodes(), std::vector<std::int32_t>{MessageError::TABLET_NOT_READY});
        // Reading the events also empties the queue, so the first row of the table below starts
        // without an old TERMINATE.
        EXPECT_EQ(rig.events(300, 5000), std::vector<int>{Event::TERMINATE});
    }

    // Each row gives the failure to arm, its message text, the complete log line and the code
    // passed to the error listener. For "system", a message that is present appears inside the
    // line.
    const struct {
        const char* error;
        const char* text;
        const char* line;
        std::int32_t code;
    } mapping[] = {
        {"device_removed", "", "SignPad lib: STU device unplugged", 0},
        {"not_connected", "", "SignPad lib: STU device not connected!", 0},
        {"write_not_supported", "", "SignPad lib: STU device write not supported error!", 3},
        {"io", "", "SignPad lib: STU device io_error!", 3},
        {"timeout", "", "SignPad lib: STU device timeout_error!", 3},
        {"system", "pipe is gone", "Signpad: SignPad lib: exception: pipe is gone", 2},
        {"system", "", "SignPad lib: exception.", 2},
        {"other", "", "SignPad lib: unknown exception 1. ", 3},
    };
    for (const auto& m : mapping) {
        SCOPED_TRACE(m.line);
        // Drops the codes of the status check or the previous row, because the comparison below
        // expects exactly one.
        recorder.clearErrors();
        LogCapture log;
        ASSERT_TRUE(sim.failNext(pad, "inking", m.error, m.text));
        // The request itself must still be released in time although the pad fails inside it.
        rig.request(&TabletDriver::request_enable_inking);
        EXPECT_EQ(recorder.errorCodes(), std::vector<std::int32_t>{m.code});
        const auto lines = logged(log);
        // Compares whole lines, unlike containing(), so extra text around the message would fail
        // too.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(m.line)), 1);
        EXPECT_EQ(rig.events(300, 5000), std::vector<int>{Event::TERMINATE});
    }
}

TEST_F(StuDriver, UnplugMidStrokeEndsTheCapture)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    Recorder recorder;
    LogCapture log;
    auto device = CaptureDevice::connect(detectedId(pad), "TEST", false, false, "", nullptr);
    device->start_capturing();
    std::vector<std::pair<double, double>> line;
    for (int i = 0; i < 200; ++i)
        line.emplace_back(100 + i, 200);
    bool finished = true;
    // The stroke is sent from its own thread so that the pad can be pulled out while samples are
    // still coming. finished starts as true and is read only after the join, so false can come
    // only from stroke() and the two threads do not race for it.
    std::thread pen([&] { finished = sim.stroke(pad, line); });
    // Ten points prove that the stroke is well under way, with most of its 200 positions still to
    // come.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.pens.size() >= 10; }));
    sim.unplug(pad);
    pen.join();
    EXPECT_FALSE(finished);
    std::unique_ptr<Event> event = device->get_event(5000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Event::TERMINATE);
    ASSERT_FALSE(recorder.errorCodes().empty());
    EXPECT_EQ(recorder.errorCodes().front(), MessageError::DEVICE_DISCONNECTED);
    // The device is released before the log is read, so lines written while it shuts down are
    // included.
    device.reset();
    EXPECT_FALSE(containing(logged(log), "SignPad lib: STU device unplugged").empty());
}

TEST_F(StuDriver, PingsAreAnsweredOrMissed)
{
    // Two pads, the second of which misses its first status query: 15 s later exactly one
    // missed ping is logged, and both pads are asked again.
    Simulator& sim = Simulator::instance();
    const int good = sim.plug(0xA5);
    const int bad = sim.plug(0xA3);
    ASSERT_TRUE(sim.failNext(bad, "status", "timeout"));
    LogCapture log;
    Recorder recorder;
    // Both Rigs report to the one Recorder, so the final comparison of error codes covers both
    // pads.
    Rig first(detectOne(good));
    Rig second(detectOne(bad));
    EXPECT_TRUE(statusReadsReach(good, 1));
    EXPECT_EQ(sim.state(good)->statusReads, 1);
    const auto start = std::chrono::steady_clock::now();
    // A query that fails is not counted as a read. After the second round the good pad therefore
    // stands at 2 and the bad one at 1, although both were asked twice. The 25 s limit leaves room
    // beyond the 15 s interval.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(25) &&
           (sim.state(good)->statusReads < 2 || sim.state(bad)->statusReads < 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Guards against the second round coming early, with a second allowed for the time the Rigs
    // took to start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
    EXPECT_EQ(sim.state(good)->statusReads, 2);
    EXPECT_EQ(sim.state(bad)->statusReads, 1);
    // The missed ping may be logged just after the reads are seen, so it gets a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(containing(logged(log),
                         "SignPad lib: TabletDriver::signal_timer_elapsed(): Pinging connection did not "
                         "succeed!")
                  .size(),
              1u);
    EXPECT_EQ(recorder.errorCodes(), std::vector<std::int32_t>{MessageError::DEVICE_ERROR});  // the time-out
}

// Goes through a complete signing: background, signature, confirmation on the pad and export. The
// finished images are then checked pixel by pixel.
TEST_F(StuDriver, WholeCaptureOnThePad)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    auto device = CaptureDevice::connect(detectedId(pad), "SIGNING", false, false, "", nullptr);
    ASSERT_TRUE(device);

    auto widgets = std::make_unique<Widgets>();
    const std::string background = picture(800, 480);
    auto capture =
        std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 100, 100}, background, background, background, 1);
    // Areas are fractions of the screen. This one ends at 0.75 x 480 = 360, exactly where the
    // picture's band begins.
    capture->add_signing_area({0, 0, 1, 0.75}, {0, 0, 0}, 3.0, 0);
    // Covers x 320 to 480 and y 384 to 456 on the 800 x 480 screen, so it lies inside the band and
    // below the signing area.
    capture->add_button({0.4, 0.8, 0.2, 0.15}, EventAction::CONFIRMSIGNATURE);
    widgets->set_capture_window(capture);
    WidgetsHolder holder(std::move(widgets));
    ASSERT_TRUE(device->create_widgets(holder));
    device->set_capture_wnd_background_image(2);
    // y 470 is in the band but below the button, so the button cannot hide the grey.
    EXPECT_EQ(qGray(sim.screen(pad).pixel(400, 470)), 200);  // the sign image on the pad
    device->start_capturing();

    std::vector<std::pair<double, double>> zigzag;
    // Six legs of ten steps, with x running from 100 to 700 and y between 100 and 300, so the line
    // stays inside the signing area. For i = 5 the point is (150, 200) and for i = 30 it is (400,
    // 300); the dark checks further down use both.
    for (int i = 0; i <= 60; ++i)
        zigzag.emplace_back(100 + 10 * i, (i / 10) % 2 ? 300 - 20 * (i % 10) : 100 + 20 * (i % 10));
    ASSERT_TRUE(sim.stroke(pad, zigzag));
    std::string message;
    // The points reach the signature through other threads, so validity is polled for up to 100 x
    // 20 ms, about 2 s.
    for (int i = 0; i < 100 && !device->is_signature_valid(40, message); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(device->is_signature_valid(40, message)) << message;
    // Signing alone must not raise an event; otherwise the one read after the tap could be a
    // different one.
    EXPECT_FALSE(device->get_event(100));

    // The centre of the button: (0.4 + 0.1) x 800 = 400 and (0.8 + 0.075) x 480 = 420.
    ASSERT_TRUE(sim.tap(pad, 400, 0.875 * 480));  // Confirm, on the pad
    std::unique_ptr<Event> event = device->get_event(5000);
    ASSERT_TRUE(event);
    ASSERT_EQ(event->type, Event::ACTION);
    EXPECT_EQ(static_cast<EventAction*>(event.get())->action, EventAction::CONFIRMSIGNATURE);

    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts");
    QDir().mkpath(dir);
    const QString signaturePath = dir + "/stu_signature.png";
    const QString screenPath = dir + "/stu_pad_screen.png";
    const std::string png = device->get_signature_image_base64({400, 180}, 2, {0, 0, 0}, {255, 255, 255, 255}, 2.0);
    TestEnv::writeFile(signaturePath, QByteArray::fromBase64(QByteArray::fromStdString(png)));
    ASSERT_TRUE(sim.screen(pad).save(screenPath, "PNG"));
    device.reset();

    // Decodes the PNG in a separate Python process, so the check does not depend on the Qt code
    // that saved the screen. The first row of the result is the size, and each later row holds one
    // image line as hexadecimal colour words.
    auto read = [](const QString& path) {
        QByteArray out;
        EXPECT_EQ(TestEnv::run("python3", {QStringLiteral(TEST_SOURCE_DIR "/png_tool.py"), "read", path}, &out), 0);
        return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
    };
    // Tells whether any pixel in the square around (x, y) has r + g + b below 300. The band's
    // C8C8C8 adds up to 600 and counts as light. There is no bounds check, so callers keep the
    // whole square inside the image: (5, 175) with radius 2 reaches y 177 of 180.
    auto dark = [](const QStringList& rows, int x, int y, int radius) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                // The extra 1 skips the size row.
                const QString word = rows[1 + y + dy].split(' ')[x + dx];
                const int r = word.mid(0, 2).toInt(nullptr, 16), g = word.mid(2, 2).toInt(nullptr, 16),
                          b = word.mid(4, 2).toInt(nullptr, 16);
                if (r + g + b < 300)
                    return true;
            }
        return false;
    };
    // The pad's screen: the zigzag in ink over the sign image, its band intact beside it.
    const QStringList screen = read(screenPath);
    // The size is confirmed before rows and columns are indexed by it.
    ASSERT_EQ(screen[0], "800 480");
    EXPECT_TRUE(dark(screen, 150, 200, 2));  // on the first rising leg
    EXPECT_TRUE(dark(screen, 400, 300, 2));  // where the third leg turns
    EXPECT_FALSE(dark(screen, 150, 350, 3));
    EXPECT_TRUE(screen[1 + 470].split(' ')[700].startsWith("C8C8C8"));
    // The signature image: ink where the zigzag is, white elsewhere.
    const QStringList signature = read(signaturePath);
    ASSERT_EQ(signature[0], "400 180");
    // Samples every third pixel both ways, 134 x 60 points, and asks for more than 30 dark ones.
    // That shows a drawn line without fixing where the export places it.
    int inked = 0;
    for (int y = 0; y < 180; y += 3)
        for (int x = 0; x < 400; x += 3)
            inked += dark(signature, x, y, 0) ? 1 : 0;
    EXPECT_GT(inked, 30);
    EXPECT_FALSE(dark(signature, 5, 175, 2));
}
