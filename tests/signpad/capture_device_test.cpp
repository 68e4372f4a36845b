/*
 * Drives the capture device, its manager and a driver with no pad attached: detection is fed by
 * functions of the test, and the mouse entry serves as the device. A request goes as a message to
 * the manager's thread, which calls the driver and sees the waiter released; actions come back as
 * events through get_event. The device list, the parked device and the device waiting for a
 * delayed image are shared by the whole process, so what one test leaves there can reach the next.
 * The log is checked too, in places as a whole list of lines in order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "PadTestSupport.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageCommand.h"
#include "signpad/PadPicture.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/drivers/TabletDriver.h"

using namespace TORVEX::SignPad;
using Clock = std::chrono::steady_clock;

namespace {

// The threads of this process. Call baselineThreads() for the count to compare with: it lets
// any helper thread of the runtime (ThreadSanitizer's, for one) start first.
int threadCount()
{
    // Linux lists one directory for each thread of the process here. Without NoDotAndDotDot the
    // entries "." and ".." would be counted as threads.
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int baselineThreads()
{
    std::thread([] {}).join();
    return threadCount();
}

// The thread count once threads that are ending have left, waiting up to two seconds for it to
// come down to `expected`: a joined thread may still be listed for a moment, and the baseline
// itself may have counted one that was leaving. Fewer than `expected` is no leak.
int threadsSettledAt(int expected)
{
    int count = threadCount();
    // Ends as soon as the count is low enough. After 200 rounds of 10 ms the last count is given
    // back, so that a failed comparison shows how many threads were left.
    for (int i = 0; i < 200 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The mouse entry of a machine without pads.
int mouseId()
{
    // Both local sources and the remote records are emptied before detection, because an earlier
    // test may have left its own there. What remains is the mouse, which stands at the end of the
    // list; back() relies on it being there, as calling it on an empty list is undefined.
    DeviceDetector::instance().set_local_sources([](bool) { return TabletList(); }, [] { return TabletList(); });
    CaptureDevice::clear_remote_devices();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    return CaptureDevice::get_plugged_in_devices().back()->instance_id;
}

// The actions of the next `count` events (each waited for generously), then whether the queue
// stays empty for a moment.
std::vector<int> takeActions(CaptureDevice& device, std::size_t count)
{
    std::vector<int> actions;
    // A wait that runs out ends the loop with fewer entries, and an event that is no action is
    // entered as its negated type, so the caller's comparison fails and shows what came instead.
    while (actions.size() < count) {
        std::unique_ptr<Event> event = device.get_event(10000);
        if (!event)
            break;
        actions.push_back(event->type == Event::ACTION ? static_cast<EventAction*>(event.get())->action : -event->type);
    }
    if (device.get_event(300))
        actions.push_back(-100);  // more than expected
    return actions;
}

}  // namespace

TEST(CaptureDevice, ConnectRefusesWhatItCannotDrive)
{
    LogCapture log;
    const int mouse = mouseId();
    // The id mouse + 50 is in no list, so the lookup finds nothing; the other two cases name the
    // mouse itself and are turned down for their flags.
    struct Case {
        int id;
        bool biometric;
        bool stub;
        const char* message;
    } cases[] = {
        {mouse, true, false, "Biometrical data not yet supported for MOUSE"},
        {mouse, false, true, "Failed to connect. Mouse not supported with stub!"},
        {mouse + 50, false, false, "Failed to connect. TabletInfo is nullptr!"},
    };
    for (const Case& c : cases) {
        try {
            CaptureDevice::connect(c.id, "SIGNING", c.biometric, c.stub, "", nullptr);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // A pad and a local pen display listed by stand-in detections; a remote record of an
    // unknown kind.
    DeviceDetector::instance().set_local_sources(
        [](bool) {
            return TabletList{std::make_shared<TabletInfo>(DTU, 3, "Signature Display", 0, 0, 0, false, 0, "")};
        },
        [] { return TabletList{std::make_shared<TabletInfo>(STU, 6, "STU_530", 800, 480, 0, false, 0, "")}; });
    // The first argument, 7, is the unknown kind. The record is listed all the same, and only
    // connect turns it down.
    CaptureDevice::set_remote_devices({std::make_shared<TabletInfo>(7, 6, "odd", 0, 0, 0, true, 3, "", 3)});
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    const TabletList all = CaptureDevice::get_plugged_in_devices();
    // The list holds the remote record, the DTU, the STU and, last, the mouse. The indexes below
    // depend on that order, and reading them from a shorter list would be undefined, so the test
    // stops here if the count is off.
    ASSERT_EQ(all.size(), 4u);
    struct Kind {
        int id;
        bool biometric;
        const char* message;
    } kinds[] = {
        {all[0]->instance_id, false, "Failed to connect. Device does not exist!"},
        {all[1]->instance_id, false, "Failed to connect!"},  // local DTU without the pen-display interface
        {all[2]->instance_id, true, "Biometrical data not yet supported for STU tablets"},
    };
    for (const Kind& k : kinds) {
        try {
            CaptureDevice::connect(k.id, "SIGNING", k.biometric, false, "", nullptr);
            ADD_FAILURE() << k.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    const auto lines = logged(log);
    EXPECT_EQ(only(lines, "ERROR: APITYPE::MOUSE").size(), 1u);
    EXPECT_EQ(only(lines, "SignPad lib: ERROR: device_type does not exist!").size(), 1u);
    EXPECT_EQ(only(lines, "Initializing for DTU did not succeed. Probably Wacom tablet drivers are missing!").size(),
              1u);
}

TEST(CaptureDevice, MouseCommandsAndActions)
{
    LogCapture log;
    const int threadsBefore = baselineThreads();
    {
        const int id = mouseId();
        std::shared_ptr<CaptureDevice> device = CaptureDevice::connect(id, "SIGNING", false, false, "[x] ", nullptr);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->api_type(), MOUSE);
        EXPECT_EQ(device->device_id(), id);
        const auto start = Clock::now();
        device->start_capturing();
        device->stop_capturing();
        device->flush_event_queue();
        device->clear_screens();
        device->clear_signature_data();
        device->set_capture_wnd_background_image(SIGN_IMAGE);
        device->enable_button(EventAction::CONFIRMSIGNATURE, false);
        device->enable_button(EventAction::CONFIRMSIGNATURE, true);
        EXPECT_LT(msSince(start), 3000);  // the mouse driver answers every request at once

        device->confirm_pressed();
        device->cancel_signing();
        device->end_signing_pressed();
        device->retry_pressed();
        device->rotate_pressed();  // no stored images: nothing to rotate, no event
        // Five calls give four events, in the order of the calls. The further 300 ms that
        // takeActions listens would show a fifth one from rotate_pressed.
        EXPECT_EQ(takeActions(*device, 4), (std::vector<int>{EventAction::CONFIRMSIGNATURE, EventAction::CANCEL,
                                                             EventAction::ENDSIGNING, EventAction::RETRY}));

        // Undelivered events are discarded by FLUSH_QUEUE.
        device->confirm_pressed();
        device->flush_event_queue();  // queued behind the action: its event is there by then
        EXPECT_EQ(device->get_event(100), nullptr);

        std::string message;
        // No point was drawn, so the count is 0: a minimum of 0 is met, and a minimum of 3 is not.
        EXPECT_TRUE(device->is_signature_valid(0, message));
        EXPECT_FALSE(device->is_signature_valid(3, message));
        EXPECT_EQ(message, "Signature not valid! Number of points collected: 0 < 3");
        EXPECT_EQ(device->get_signature_image_base64({300, 100}, 0, {}, {}, 2.0), "");
    }
    EXPECT_LE(threadsSettledAt(threadsBefore), threadsBefore);
    const auto lines = logged(log);
    // The lines come in the order of the calls. enable_button adds none with this prefix, and
    // rotate_pressed is logged although it brings no event.
    EXPECT_EQ(
        only(lines, "SignPad lib: API: "),
        (std::vector<std::string>{
            "SignPad lib: API: STARTCAPTURING command executed", "SignPad lib: API: STOPCAPTURING command executed",
            "SignPad lib: API: FLUSH_QUEUE command executed", "SignPad lib: API: CLEAR_SCREENS command executed",
            "SignPad lib: API: CLEAR_SIGNATURE command executed",
            "SignPad lib: API: SETCAPTUREWNDBACKGROUNDIMAGETYPE command executed",
            "SignPad lib: API: confirm_pressed()", "SignPad lib: API: cancel_signing()",
            "SignPad lib: API: end_signing_pressed()", "SignPad lib: API: retry_pressed()",
            "SignPad lib: API: rotate_pressed()", "SignPad lib: API: confirm_pressed()",
            "SignPad lib: API: FLUSH_QUEUE command executed"}));
    // end_signing_pressed leaves no line between cancel and retry, while rotate writes one
    // although nothing reaches the queue. The second completed line belongs to the confirm whose
    // event was flushed: flushing empties the queue, not the log.
    EXPECT_EQ(only(lines, "#Event"),
              (std::vector<std::string>{
                  "#Event 3000: [x] DESCRIPTION Signing completed", "#Event 3000: [x] DESCRIPTION Action cancel",
                  "#Event 3000: [x] DESCRIPTION Action retry", "#Event 9000: [x] DESCRIPTION Action rotate",
                  "#Event 3000: [x] DESCRIPTION Signing completed",
                  "#Event 6000: [x] DESCRIPTION Signature data transfer started"}));
    EXPECT_EQ(only(lines, "Signpad: CaptureDevice "),
              (std::vector<std::string>{"Signpad: CaptureDevice constructor: Device is owned by SIGNING",
                                        "Signpad: CaptureDevice destructor: Device was owned by SIGNING"}));
}

TEST(CaptureDevice, ParkedDeviceIsReusedOnlyForTheSameIdAndFlag)
{
    const int threadsBefore = baselineThreads();
    const int id = mouseId();
    std::weak_ptr<CaptureDevice> first;
    {
        auto device = CaptureDevice::connect(id, "SIGNING", false, false, "", nullptr);
        // A weak pointer watches the device without keeping it alive, so expired() tells whether
        // anyone still holds it.
        first = device;
        device->park();
    }
    EXPECT_FALSE(first.expired());  // parked: still connected
    EXPECT_FALSE(CaptureDevice::wait_for_release(60));
    {
        auto again = CaptureDevice::connect(id, "OTHER", false, false, "", nullptr);
        EXPECT_EQ(again, first.lock());
        EXPECT_EQ(again->owner_name(), "SIGNING");  // the parked device as it was
        again->park();
    }
    // Another flag drops the parked device before anything else is checked.
    EXPECT_THROW(CaptureDevice::connect(id, "SIGNING", true, false, "", nullptr), std::runtime_error);
    // The mouse refuses the biometric flag, so connect throws, yet the parked device is already
    // gone by then.
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(CaptureDevice::wait_for_release(300));

    {
        auto device = CaptureDevice::connect(id, "SIGNING", false, false, "", nullptr);
        device->park();
    }
    CaptureDevice::unpark();
    EXPECT_TRUE(CaptureDevice::wait_for_release(300));
    EXPECT_LE(threadsSettledAt(threadsBefore), threadsBefore);
}

TEST(CaptureDevice, WaitForReleaseGivesUpAfterItsMaximum)
{
    LogCapture log;
    auto device = CaptureDevice::connect(mouseId(), "SIGNING", false, false, "", nullptr);
    const auto start = Clock::now();
    EXPECT_FALSE(CaptureDevice::wait_for_release(300));
    EXPECT_GE(msSince(start), 310);  // 31 sleeps of 10 ms
    device.reset();
    // With the device gone the wait succeeds, though its opening line is still logged: the list
    // below has two waiting lines but one failure. The use count of 1 in that failure is the
    // test's own pointer.
    EXPECT_TRUE(CaptureDevice::wait_for_release(300));
    EXPECT_EQ(only(logged(log), "Signpad: "),
              (std::vector<std::string>{"Signpad: CaptureDevice constructor: Device is owned by SIGNING",
                                        "Signpad: Waiting till capture device resets. Max: 300ms",
                                        "Signpad: CaptureDevice failed to release in: 300ms. Use count is 1",
                                        "Signpad: CaptureDevice destructor: Device was owned by SIGNING",
                                        "Signpad: Waiting till capture device resets. Max: 300ms"}));
}

TEST(CaptureDevice, DelayedBackgroundImageKeepsTheDeviceAlive)
{
    LogCapture log;
    const int threadsBefore = baselineThreads();
    std::weak_ptr<CaptureDevice> weak;
    {
        auto device = CaptureDevice::connect(mouseId(), "SIGNING", false, false, "", nullptr);
        weak = device;
        device->set_delayed_background_image(IDLE_IMAGE, 400);
        device->set_delayed_background_image(AFTER_SIGN_IMAGE, 300);  // replaces the first
    }
    // The test's pointer went with the block. The pending image alone keeps the device now, and
    // lets it go once the image is set.
    EXPECT_TRUE(CaptureDevice::has_prolonged_life_device());
    EXPECT_FALSE(weak.expired());
    for (int i = 0; i < 300 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(CaptureDevice::has_prolonged_life_device());

    // A connect releases a device still waiting for its image first.
    {
        auto device = CaptureDevice::connect(mouseId(), "SIGNING", false, false, "", nullptr);
        weak = device;
        // A minute is far beyond what the test itself takes, so the release seen below has to come
        // from the next connect and not from the timer.
        device->set_delayed_background_image(IDLE_IMAGE, 60000);
    }
    auto next = CaptureDevice::connect(mouseId(), "SIGNING", false, false, "", nullptr);
    EXPECT_TRUE(weak.expired());
    next.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(threadsSettledAt(threadsBefore), threadsBefore);

    const auto lines = logged(log);
    // The search tells capitals from small letters, so the SETCAPTUREWNDBACKGROUNDIMAGETYPE line
    // is not among these and is counted apart. One image is set for three delays: the 400 ms one
    // was replaced, and the 60000 ms one was dropped with its device.
    EXPECT_EQ(only(lines, "image"),
              (std::vector<std::string>{"Signpad lib: API: Delay for background image display set: delay 400ms!",
                                        "Signpad lib: API: Previous image_timer was stopped! New one will be set.",
                                        "Signpad lib: API: Delay for background image display set: delay 300ms!",
                                        "Signpad lib: API: Delayed background image set!",
                                        "Signpad lib: API: Delay for background image display set: delay 60000ms!"}));
    EXPECT_EQ(only(lines, "SETCAPTUREWNDBACKGROUNDIMAGETYPE").size(), 1u);
    EXPECT_EQ(only(lines, "Trying to reset connection with prolonged life. CaptureDevice count: 1").size(), 1u);
}

namespace {

// A driver whose inking request takes `delayMs` before it releases its waiter.
class SlowDriver : public TabletDriver {
public:
    SlowDriver(APITYPE type, const std::shared_ptr<TabletManager>& manager, int delayMs)
        : TabletDriver(type, manager), delayMs(delayMs)
    {
    }
    // Joins the thread that set_thread handed over, if there is one. A std::thread destroyed while
    // still joinable ends the process, so the ping test calls this before it finishes.
    void stop() override
    {
        if (driver_thread.joinable())
            driver_thread.join();
    }
    void request_enable_inking(std::shared_ptr<Synchronizator> sync) override
    {
        // Sleeps on the thread that makes the request, which is the manager's, so the messages
        // behind it wait as long. The count goes up before the release, so a waiter let go by it
        // already sees the new value.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ++enabled;
        sync->release_all();
    }
    void request_disable_inking(std::shared_ptr<Synchronizator> sync) override { sync->release_all(); }
    void request_clear_ink(std::shared_ptr<Synchronizator> sync) override { sync->release_all(); }
    void request_clear_screen(std::shared_ptr<Synchronizator> sync) override { sync->release_all(); }
    void request_set_tablet_background_image(const PadPicture&, std::shared_ptr<Synchronizator> sync) override
    {
        sync->release_all();
    }
    // Only notes the call and reports no answer, which is what lets the liveness timer run out in
    // the ping test.
    void ping() override
    {
        ++pings;
        pingThreads.push_back(std::this_thread::get_id());
    }
    // Records the request without pinging again, so the ping count stays at 1 while the test
    // watches.
    void schedule_ping() override { scheduled = true; }

    int delayMs;
    std::atomic<int> enabled{0};
    std::atomic<int> pings{0};
    std::atomic<bool> scheduled{false};
    std::vector<std::thread::id> pingThreads;
};

std::shared_ptr<TabletManager> startedManager(APITYPE type)
{
    auto manager = std::make_shared<TabletManager>(type, std::weak_ptr<CaptureDevice>(), std::make_pair(1, 1),
                                                   std::make_pair(0.0f, 0.0f), false, false);
    manager->start_thread();
    return manager;
}

}  // namespace

TEST(TabletManager, ReleasesEveryCommandAndDropsWhatItDoesNotKnow)
{
    LogCapture log;
    auto manager = startedManager(MOUSE);
    // No driver: the request is logged and skipped, the waiter still released at once.
    for (int command : {static_cast<int>(MessageCommand::STARTCAPTURING), 13}) {
        auto sync = Synchronizator::create(1);
        manager->push_message(std::make_unique<MessageCommand>(command, sync));
        const auto start = Clock::now();
        // wait gives false when the waiter was released and true when its limit passed. Coming
        // back within 2 s of the 6 s allowed shows that a command that can't be carried out
        // doesn't hold up its caller.
        EXPECT_FALSE(sync->wait(1, 6000, "command"));
        EXPECT_LT(msSince(start), 2000);
    }
    manager->push_message(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::CLEAR_SCREEN));
    manager->terminate();
    // Commands behind TERMINATE are never carried out.
    auto late = Synchronizator::create(1);
    manager->push_message(std::make_unique<MessageCommand>(MessageCommand::STOPCAPTURING, late));
    // True means the 200 ms ran out: the message is no longer taken from the queue, so its waiter
    // is not released.
    EXPECT_TRUE(late->wait(1, 200, "late"));
    manager.reset();

    // A manager whose thread runs is ended by its destructor too.
    auto abandoned = startedManager(MOUSE);
    abandoned.reset();

    const auto lines = logged(log);
    EXPECT_EQ(
        only(lines, "TabletManager"),
        (std::vector<std::string>{"SignPad lib: TabletManager: TabletDriver instance is null! (driver_enable_inking)",
                                  "SignPad lib: TabletManager: Unknown MessageCommand::COMMAND: 13",
                                  "SignPad lib: TabletManager: Unknown Message::TYPE: 6"}));
}

TEST(TabletManager, CommandReturnsAfterItsLimitWhileTheManagerIsBusy)
{
    LogCapture log;
    std::shared_ptr<SlowDriver> driver;
    {
        auto device = CaptureDevice::connect(mouseId(), "SIGNING", false, false, "", nullptr);
        // A first command keeps the manager thread busy for 7 s in the driver.
        auto manager = std::make_shared<TabletManager>(MOUSE, device, std::make_pair(1, 1), std::make_pair(0.0f, 0.0f),
                                                       false, false);
        manager->start_thread();
        // The driver needs 7 s and the waiter gives up after 6 s, which leaves about 1 s in which
        // the limit has passed and the driver is still busy.
        driver = std::make_shared<SlowDriver>(MOUSE, manager, 7000);
        manager->set_driver(driver);
        manager->push_message(std::make_unique<MessageCommand>(MessageCommand::STARTCAPTURING, nullptr));
        auto sync = Synchronizator::create(1);
        manager->push_message(std::make_unique<MessageCommand>(MessageCommand::STOPCAPTURING, sync));
        const auto start = Clock::now();
        EXPECT_TRUE(sync->wait(1, 6000, "CaptureDevice::stop_capturing()"));
        EXPECT_GE(msSince(start), 6000);
        // Still 0, because the driver counts only after its sleep: at about 6 s of 7 s the first
        // command is not done.
        EXPECT_EQ(driver->enabled, 0);
        // ... and is carried out once the manager is free again.
        EXPECT_FALSE(sync->wait(1, 6000, "later"));
        // Messages are taken in order, so the release just seen means that the slow command ahead
        // of it is finished and counted.
        EXPECT_EQ(driver->enabled, 1);
        manager->terminate();
    }
    const auto lines = logged(log);
    // Only the wait that ran out writes this line; the second one, released in time, does not.
    EXPECT_EQ(only(lines, "Waiting to long").size(), 1u);
    EXPECT_EQ(only(lines, "CAPTURING PEN EVENTS"),
              (std::vector<std::string>{"SignPad lib: TabletManager: START CAPTURING PEN EVENTS",
                                        "SignPad lib: TabletManager: STOP CAPTURING PEN EVENTS"}));
}

TEST(TabletDriver, UnansweredPingIsLoggedAndTheNextCycleIsScheduled)
{
    LogCapture log;
    auto manager = startedManager(STU);
    auto driver = std::make_shared<SlowDriver>(STU, manager, 0);
    manager->set_driver(driver);  // an STU manager starts the liveness check: first ping now
    // Read at once, without waiting, so the first ping has to happen before set_driver returns.
    EXPECT_EQ(driver->pings, 1);
    // Both threads may end at once, but they stay joinable until they are joined or moved from,
    // which is how the test tells who owns them.
    std::thread first([] {});
    std::thread second([] {});
    driver->set_thread(first);
    driver->set_thread(second);  // refused: the driver keeps its first thread
    // set_thread takes the handle out of its argument when it accepts it. The refused one stays
    // with the test, which has to join it before it goes out of scope.
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(second.joinable());
    second.join();
    for (int i = 0; i < 1700 && !driver->scheduled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(driver->scheduled);  // the timer asks the driver's thread for the next cycle
    EXPECT_EQ(driver->pings, 1);     // and does not ping from its own callback
    manager->terminate();
    driver->stop();
    const auto lines = logged(log);
    EXPECT_EQ(only(lines, "Driver thread already set").size(), 1u);
    EXPECT_EQ(only(lines, "Pinging connection did not succeed!"),
              std::vector<std::string>{
                  "SignPad lib: TabletDriver::signal_timer_elapsed(): Pinging connection did not succeed!"});
}
