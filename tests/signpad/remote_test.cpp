// The remote pad in one process: a proxy driver and a client stub, each on its own root
// channel, the two roots joined by a local socket as two programs would be. The test plays
// the other end of each.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "PadTestSupport.h"
#include "TestEnv.h"
#include "channels/LocalSocketTransport.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "signpad/CaptureDevice.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageDriverRequestDone.h"
#include "signpad/MessageError.h"
#include "signpad/MessageImage.h"
#include "signpad/MessageTabletSpec.h"
#include "signpad/MouseSimulator.h"
#include "signpad/PadPicture.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/TabletSpec.h"
#include "signpad/drivers/TabletDriver.h"
#include "signpad/remote/DriverPROXY.h"
#include "signpad/remote/DynamicChannelId.h"
#include "signpad/remote/PenConverter.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"

using namespace TORVEX::SignPad;

namespace {

// Two sides of a remote session inside one process.
struct Link {
    Link()
    {
        auto ends = Platform::LocalSocket::connectedPair();
        serverLink = std::make_unique<LocalSocketTransport>(*serverRoot, std::move(ends.first));
        clientLink = std::make_unique<LocalSocketTransport>(*clientRoot, std::move(ends.second));
        serverLink->start();
        clientLink->start();
    }
    ~Link()
    {
        serverLink->stop();
        clientLink->stop();
    }
    std::unique_ptr<VirtualChannel> serverRoot = VirtualChannel::createRoot();
    std::unique_ptr<VirtualChannel> clientRoot = VirtualChannel::createRoot();
    std::unique_ptr<LocalSocketTransport> serverLink;
    std::unique_ptr<LocalSocketTransport> clientLink;
};

// Reads the next message that is not an empty read, within a time limit (the read itself
// waits without one, so it runs on a helper thread).
std::unique_ptr<Message> nextMessage(VC_Communicator& c, int timeoutMs = 5000)
{
    std::unique_ptr<Message> out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (;;) {
            std::unique_ptr<Message> m = c.read_message();
            auto* note = dynamic_cast<MessageChannelNotification*>(m.get());
            if (m && !(note && note->code == MessageChannelNotification::EMPTY_READ)) {
                out = std::move(m);
                break;
            }
            if (c.is_terminated())
                break;
        }
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) {
        c.terminate();  // wakes the reader
        reader.join();
        return nullptr;
    }
    reader.join();
    return out;
}

ByteVector bytesOf(std::unique_ptr<Message> m)
{
    return m ? Serializer::instance().serialize(std::move(m)) : ByteVector{};
}

std::shared_ptr<TabletManager> session(APITYPE type, bool stub)
{
    auto manager = std::make_shared<TabletManager>(type, std::weak_ptr<CaptureDevice>(), std::make_pair(800, 480),
                                                   std::make_pair(0.0f, 0.0f), stub, false);
    manager->start_thread();
    return manager;
}

// A session's driver on the client side: records the requests and releases them (or holds
// the clear-screen waiter when asked to).
class RecordingDriver : public TabletDriver {
public:
    explicit RecordingDriver(const std::shared_ptr<TabletManager>& manager) : TabletDriver(STU, manager) {}
    void stop() override {}
    void request_enable_inking(std::shared_ptr<Synchronizator> s) override { done("enable", s); }
    void request_disable_inking(std::shared_ptr<Synchronizator> s) override { done("disable", s); }
    void request_clear_ink(std::shared_ptr<Synchronizator> s) override { done("clear ink", s); }
    void request_clear_screen(std::shared_ptr<Synchronizator> s) override
    {
        if (holdClearScreen)
            held = s;
        done("clear screen", holdClearScreen ? nullptr : s);
    }
    void request_set_tablet_background_image(const PadPicture& image, std::shared_ptr<Synchronizator> s) override
    {
        done("image " + image.base64(), s);
    }
    void ping() override { ping_answered(); }
    void schedule_ping() override {}

    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> g(mutex);
        return requests;
    }
    std::atomic<bool> holdClearScreen{false};
    std::shared_ptr<Synchronizator> held;

private:
    void done(const std::string& what, const std::shared_ptr<Synchronizator>& s)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            requests.push_back(what);
        }
        if (s)
            s->release_all();
    }
    std::mutex mutex;
    std::vector<std::string> requests;
};

// A stub session on the client side of a link, its driver recording, the test as the server.
struct StubSession {
    explicit StubSession(bool holdClearScreen = false)
    {
        driver->holdClearScreen = holdClearScreen;
        manager->set_driver(driver);
        manager->create_stub(manager, clientSide);
    }
    Link link;
    std::shared_ptr<VC_Communicator> server = std::make_shared<VC_Communicator>(10001, link.serverRoot.get());
    std::shared_ptr<VC_Communicator> clientSide = std::make_shared<VC_Communicator>(10001, link.clientRoot.get());
    std::shared_ptr<TabletManager> manager = session(STU, true);
    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>(manager);
};

// Whether the waiter was released within the limit.
bool released(const std::shared_ptr<Synchronizator>& s, int ms = 5000)
{
    return !s->wait(1, ms, "test");
}

std::vector<std::string> containing(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.find(part) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

}  // namespace

TEST(DynamicChannelId, CountsFrom10001AndSkipsTheRootsId)
{
    EXPECT_EQ(next_dynamic_channel_id(), 10001u);
    EXPECT_EQ(next_dynamic_channel_id(), 10002u);
    EXPECT_EQ(next_dynamic_channel_id(), 10003u);
    set_dynamic_channel_counter(0xFFFE);
    EXPECT_EQ(next_dynamic_channel_id(), 0x10000u);
    set_dynamic_channel_counter(4294967295u);
    EXPECT_EQ(next_dynamic_channel_id(), 10000u);

    // Many threads at once never get the same id.
    set_dynamic_channel_counter(10000);
    std::vector<std::uint32_t> ids[4];
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(next_dynamic_channel_id());
        });
    for (auto& t : threads)
        t.join();
    std::vector<std::uint32_t> all;
    for (auto& list : ids)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 10001u);
    EXPECT_EQ(all.back(), 14000u);
}

TEST(VC_Communicator, TurnsChannelStateIntoNotifications)
{
    LogCapture log;
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    VC_Communicator c(10001, root.get());
    const auto deliver = [&](std::uint16_t type, const std::string& text) {
        DataPacket p(type, text);
        p.uId = 10001;
        root->receive(p);
    };
    deliver(VC_STATE_CONNECTED, "up");
    deliver(VC_TYPE_ERROR, "broken");
    deliver(VC_STATE_DISCONNECTED, "down");
    deliver(VC_STATE_TERMINATED, "VirtualChannel::terminate()");
    deliver(9, "odd");
    deliver(VC_TYPE_DATA, "");
    auto note = [](const std::unique_ptr<Message>& m) { return dynamic_cast<MessageChannelNotification*>(m.get()); };
    auto m = c.read_message();
    ASSERT_TRUE(note(m));
    EXPECT_EQ(note(m)->code, MessageChannelNotification::CONNECTED);
    m = c.read_message();
    EXPECT_EQ(note(m)->code, MessageChannelNotification::CHANNEL_ERROR);
    EXPECT_EQ(note(m)->text, "broken");
    EXPECT_FALSE(c.read_message());
    m = c.read_message();
    EXPECT_EQ(note(m)->code, MessageChannelNotification::DISCONNECT);
    EXPECT_EQ(note(m)->text, "VirtualChannel::terminate(): VC_STATE_TERMINATED");
    EXPECT_FALSE(c.read_message());
    m = c.read_message();
    EXPECT_EQ(note(m)->code, MessageChannelNotification::EMPTY_READ);
    c.terminate();
    m = c.read_message();
    EXPECT_EQ(note(m)->code, MessageChannelNotification::DISCONNECT);
    EXPECT_EQ(note(m)->text, "Channel is already terminated!");
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "Signpad: Creating dynamic channel with id: 10001",
                               "Signpad lib: VC_TYPE_ERROR received: broken",
                               "Signpad: VC_STATE_DISCONNECTED received by custum virtual channel - this should not "
                               "happen!, msg: down: VC_STATE_DISCONNECTED",
                               "Signpad lib: CaptureDevice received unknown packet type from virtual channel! type: 9",
                           }));
}

TEST(DriverPROXY, AnswersReleaseRequestsInOrder)
{
    LogCapture log;
    Link link;
    auto manager = session(STU, false);
    auto serverSide = std::make_shared<VC_Communicator>(10001, link.serverRoot.get());
    VC_Communicator client(10001, link.clientRoot.get());
    auto proxy = std::make_shared<DriverPROXY>(STU, manager, serverSide);

    auto first = Synchronizator::create(1);
    auto second = Synchronizator::create(1);
    auto third = Synchronizator::create(1);
    proxy->request_enable_inking(first);
    proxy->request_clear_screen(second);
    proxy->request_set_tablet_background_image(PadPicture::of_base64("iVBOR"), third);
    EXPECT_EQ(bytesOf(nextMessage(client)), (ByteVector{6, 0}));
    EXPECT_EQ(bytesOf(nextMessage(client)), (ByteVector{6, 2}));
    EXPECT_EQ(bytesOf(nextMessage(client)), (ByteVector{9, 0, 0, 0, 5, 'i', 'V', 'B', 'O', 'R'}));

    client.write_message(std::make_unique<MessageDriverRequestDone>());
    EXPECT_TRUE(released(first));
    EXPECT_FALSE(released(second, 200));
    client.write_message(std::make_unique<MessageDriverRequestDone>());
    client.write_message(std::make_unique<MessageDriverRequestDone>());
    EXPECT_TRUE(released(second));
    EXPECT_TRUE(released(third));

    // One answer too many: logged, nothing else happens.
    client.write_message(std::make_unique<MessageDriverRequestDone>());
    // Pen data, biometric data and the tablet description reach the session.
    auto spec = std::make_shared<TabletSpec>();
    spec->set_tablet_type(6);
    spec->set_resolution({2540, 2540});
    client.write_message(std::make_unique<MessageTabletSpec>(spec));
    client.write_message(std::make_unique<MessageDriverPenData>(PenPoint({1, 2}, 3, true)));
    QElapsedTimer timer;
    timer.start();
    while (!manager->tablet_spec() && timer.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(manager->tablet_spec());
    EXPECT_EQ(manager->tablet_spec()->resolution(), std::make_pair(2540, 2540));
    EXPECT_EQ(proxy->api_type(), STU);

    proxy->stop();
    manager->terminate();
    EXPECT_EQ(containing(logged(log), "syncs queue is empty").size(), 1u);
}

TEST(DriverPROXY, StopAndClientErrorsReleaseEverythingAndEndTheSession)
{
    LogCapture log;
    Link link;
    for (const bool clientError : {false, true}) {
        SCOPED_TRACE(clientError ? "client error" : "stop");
        auto manager = session(STU, false);
        const std::uint32_t id = next_dynamic_channel_id();
        auto serverSide = std::make_shared<VC_Communicator>(id, link.serverRoot.get());
        VC_Communicator client(id, link.clientRoot.get());
        auto proxy = std::make_shared<DriverPROXY>(STU, manager, serverSide);
        auto a = Synchronizator::create(1);
        auto b = Synchronizator::create(1);
        proxy->request_enable_inking(a);
        proxy->request_clear_ink(b);
        ASSERT_TRUE(nextMessage(client));
        ASSERT_TRUE(nextMessage(client));

        if (clientError) {
            // The client's pad was unplugged.
            client.write_message(std::make_unique<MessageError>(MessageError::DEVICE_DISCONNECTED));
            EXPECT_TRUE(released(a));
            EXPECT_TRUE(released(b));
            auto event = manager->get_event(5000);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->type, Event::TERMINATE);
            proxy->stop();
        } else {
            proxy->stop();
            EXPECT_TRUE(released(a, 100));
            EXPECT_TRUE(released(b, 100));
            auto event = manager->get_event(5000);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->type, Event::TERMINATE);
        }
        // Either way the client hears that the channel ended.
        auto note = nextMessage(client);
        auto* n = dynamic_cast<MessageChannelNotification*>(note.get());
        ASSERT_TRUE(n);
        EXPECT_EQ(n->code, MessageChannelNotification::DISCONNECT);
        EXPECT_EQ(n->text, "VirtualChannel::terminate(): VC_STATE_TERMINATED");

        // Later requests are refused at once.
        auto late = Synchronizator::create(1);
        proxy->request_clear_screen(late);
        EXPECT_TRUE(released(late, 100));
        manager->terminate();
    }
    EXPECT_EQ(containing(logged(log), "DriverPROXY::request_clear_screen(): Could not clear screen, VC is terminated!")
                  .size(),
              2u);
}

// A background image larger than the client takes is not sent: its request is released at
// once and the session hears of the error (its capture ends there), while the link and the
// pad's channel stay: the next request reaches the client, and its answer is its own.
TEST(DriverPROXY, AnImageTooLargeForTheClientFailsOnlyItsOwnRequest)
{
    Link link;
    auto manager = session(STU, false);
    const std::uint32_t id = next_dynamic_channel_id();
    auto serverSide = std::make_shared<VC_Communicator>(id, link.serverRoot.get());
    VC_Communicator client(id, link.clientRoot.get());
    auto proxy = std::make_shared<DriverPROXY>(STU, manager, serverSide);

    auto image = Synchronizator::create(1);
    proxy->request_set_tablet_background_image(
        PadPicture::of_base64(std::string(link.clientRoot->maxPacketSize(), 'A')), image);
    EXPECT_TRUE(released(image));
    auto event = manager->get_event(5000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Event::TERMINATE);

    auto next = Synchronizator::create(1);
    proxy->request_clear_screen(next);
    EXPECT_EQ(bytesOf(nextMessage(client)), (ByteVector{6, 2}));
    EXPECT_FALSE(released(next, 100));
    client.write_message(std::make_unique<MessageDriverRequestDone>());
    EXPECT_TRUE(released(next));
    EXPECT_TRUE(link.serverLink->isLinked());
    EXPECT_TRUE(link.clientLink->isLinked());

    proxy->stop();
    manager->terminate();
}

TEST(VC_STUB, CarriesOutRequestsOnTheLocalSessionAndAnswersEachExecutedOne)
{
    LogCapture log;
    StubSession stub;
    auto& server = stub.server;
    auto& manager = stub.manager;
    auto& driver = stub.driver;

    server->write_message(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::CLEAR_SCREEN));
    EXPECT_EQ(bytesOf(nextMessage(*server)), ByteVector{12});
    server->write_message(std::make_unique<MessageImage>("PNGDATA", nullptr));
    EXPECT_EQ(bytesOf(nextMessage(*server)), ByteVector{12});
    // Not a request of this channel: logged, no answer; the next request is answered.
    server->write_message(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::REQUEST_DEVICE_LIST));
    server->write_message(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::ENABLE_INKING));
    EXPECT_EQ(bytesOf(nextMessage(*server)), ByteVector{12});
    EXPECT_EQ(driver->log(), (std::vector<std::string>{"clear screen", "image PNGDATA", "enable"}));

    // The local pad's output goes to the server instead of being shown here.
    manager->from_driver_notification(std::make_unique<PenPoint>(PenPoint({10.5f, 20.25f}, 512, true)));
    EXPECT_EQ(bytesOf(nextMessage(*server)), (ByteVector{0, 0, 11, 1, 0x41, 0x28, 0, 0, 0x41, 0xA2, 0, 0, 2, 0}));
    auto spec = std::make_shared<TabletSpec>();
    spec->set_nic_address({1, 2});
    manager->set_tablet_spec(spec);
    EXPECT_EQ(bytesOf(nextMessage(*server)).size(), 18u);
    manager->from_driver_notification(std::make_unique<MessageError>(MessageError::DEVICE_DISCONNECTED));
    EXPECT_EQ(bytesOf(nextMessage(*server)), (ByteVector{11, 0}));

    server->write_message(std::make_unique<MessageChannelNotification>(3));
    // The server ends the channel: the local session ends.
    server->terminate();
    auto event = manager->get_event(5000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Event::TERMINATE);
    manager->terminate();
    manager.reset();
    // The stub's reader says so once it has ended the session, on its own thread.
    const std::string ended = "Signpad lib: VC_STUB: Custum channel terminated, tablet will disconnect!";
    QElapsedTimer waited;
    waited.start();
    while (containing(log.peek(), ended).empty() && waited.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto lines = logged(log);
    EXPECT_EQ(containing(lines, "Unimplemented enum asynccommand!").size(), 1u);
    EXPECT_EQ(containing(lines, "Unknown notification type: 3").size(), 1u);
    const auto order = containing(lines, "VC_STUB");
    const auto disconnect = std::find_if(order.begin(), order.end(), [](const std::string& l) {
        return l.find("DISCONNECT received, msg=VirtualChannel::terminate(): VC_STATE_TERMINATED") != std::string::npos;
    });
    ASSERT_NE(disconnect, order.end());
    // Not necessarily the next line: when the test lets go of the session while the stub's
    // reader still holds it, the session ends on that reader, which says so in between.
    EXPECT_NE(std::find(disconnect + 1, order.end(), ended), order.end());
}

TEST(VC_STUB, AnswersAfterTheWaitWhenACommandHangsAndEndsWithoutHanging)
{
    LogCapture log;
    StubSession stub(true);
    auto& server = stub.server;
    auto& manager = stub.manager;

    QElapsedTimer timer;
    timer.start();
    server->write_message(std::make_unique<MessageAsyncCommand>(MessageAsyncCommand::CLEAR_SCREEN));
    // The manager itself gives up on the driver after 15000 ms and releases the command; the
    // stub's own limit (15200 ms) is the later one.
    EXPECT_EQ(bytesOf(nextMessage(*server, 20000)), ByteVector{12});
    EXPECT_GE(timer.elapsed(), 14900);

    // Destroying the session while the stub waits on a live channel returns at once.
    timer.restart();
    manager->terminate();
    manager.reset();
    EXPECT_LT(timer.elapsed(), 3000);
    auto note = nextMessage(*server);
    auto* n = dynamic_cast<MessageChannelNotification*>(note.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->code, MessageChannelNotification::DISCONNECT);
}

namespace {

class RecordingSimulator : public MouseSimulator {
public:
    RecordingSimulator() : MouseSimulator(1) {}
    void pen_down(Point p) override { actions.push_back(describe("down", p)); }
    void pen_up(Point p) override { actions.push_back(describe("up", p)); }
    void pen_move(Point p) override { actions.push_back(describe("move", p)); }
    std::vector<std::string> actions;

private:
    static std::string describe(const char* what, Point p)
    {
        return std::string(what) + " " + std::to_string(int(p.first)) + "," + std::to_string(int(p.second));
    }
};

}  // namespace

TEST(PenConverter, MouseFollowsThePenOneSampleBehind)
{
    const struct {
        std::vector<int> pressures;
        std::vector<bool> states;
        std::vector<std::string> actions;
    } cases[] = {
        {{0, 0, 5, 7, 7, 0, 0},
         {true, true, true, true, true, true, true},
         {"move 1000,0", "move 1001,1", "move 1002,2", "down 1003,3", "move 1004,4", "up 1005,5", "move 1006,6"}},
        {{0, 9, 0}, {true, true, true}, {"move 1000,0", "move 1001,1", "down 1002,2", "up 1002,2"}},
        // A sample with the flag clear moves nothing but still counts for the next one.
        {{0, 9, 0}, {true, false, true}, {"move 1000,0", "down 1002,2", "up 1002,2"}},
    };
    for (const auto& c : cases) {
        auto simulator = std::make_shared<RecordingSimulator>();
        PenConverter converter({1000.0f, 0.0f}, simulator);
        for (std::size_t i = 0; i < c.pressures.size(); ++i) {
            const float at = float(i + 1);
            converter.on_pen_data(MessageDriverPenData(PenPoint({at, at}, c.pressures[i], c.states[i])));
        }
        EXPECT_EQ(simulator->actions, c.actions);
    }
}

namespace {

// One remote-demo run: the server side in padtool, the client side in the padtool process it
// starts, each with its own root channel, over a Unix socket in the private runtime folder.
QStringList remoteDemo(const QString& then)
{
    QByteArray out;
    const int rc = TestEnv::run(QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool"),
                                {"remote-demo", "--sim", "stu530", "--then", then}, &out, 90000);
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return lines;
}

// The lines from `first` on that are not pen points.
QStringList withoutPens(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        if (!l.startsWith("pen "))
            out << l;
    return out;
}

}  // namespace

TEST(RemotePad, TwoProcessesSignOnTheClientsPad)
{
    const QStringList lines = remoteDemo("confirm");
    EXPECT_EQ(
        withoutPens(lines).join('\n').toStdString(),
        (QStringList{"client devices: 1", "  STU_530 800x480 serial A5SIM00000001",
                     "Creating dynamic channel with id: 10001", "client connected its pad", "request IMAGE",
                     "  DRIVERREQUESTDONE", "request ASYNCCOMMAND 0 (enable inking)", "  DRIVERREQUESTDONE",
                     "request ASYNCCOMMAND 1 (disable inking)", "  DRIVERREQUESTDONE", "event CONFIRMSIGNATURE",
                     "signature on the server: valid", "request ASYNCCOMMAND 1 (disable inking)", "  DRIVERREQUESTDONE",
                     "proxy ended: the channel ended (MessageError 4)", "client exit code: 0"})
            .join('\n')
            .toStdString());
    // (The last end is the server's own: closing the device stops the proxy.)
    // The stroke arrives as pad pixels, touching, between the inking request and Confirm.
    const int firstPen = lines.indexOf(QRegularExpression("^pen .*"));
    const int confirm = lines.indexOf("event CONFIRMSIGNATURE");
    ASSERT_GT(firstPen, lines.indexOf("request ASYNCCOMMAND 0 (enable inking)"));
    ASSERT_LT(firstPen, confirm);
    EXPECT_TRUE(lines.contains("pen 320.0,210.0 pressure 613 touching"));
    EXPECT_TRUE(lines.contains("pen 400.0,420.0 pressure 613 touching"));  // the tap on Confirm
}

TEST(RemotePad, ClientPadUnpluggedOrClientChannelEndedEndsTheServersCapture)
{
    const struct {
        const char* then;
        const char* end;
    } cases[] = {
        {"unplug", "proxy ended: MessageError 0 from the client"},
        {"drop", "proxy ended: the channel ended (MessageError 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        const QStringList lines = withoutPens(remoteDemo(c.then));
        const int end = lines.indexOf(c.end);
        ASSERT_GE(end, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.value(end + 1), "event TERMINATE");
        EXPECT_EQ(lines.last(), "client exit code: 0");
    }
}
