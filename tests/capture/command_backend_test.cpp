// The command-channel backend in one process, with the test at the wire: packets handed to the
// process-wide root as a transport would, and what the backend sends taken from the root's
// outgoing queue. The client side is driven end to end through the relay endpoint in
// tests/host; here the side that a console-only machine cannot be: the server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "RecordingWindowFactory.h"
#include "TestEnv.h"
#include "capture/remote/VCBackend.h"
#include "channels/PayloadStreamer.h"
#include "channels/SessionHooks.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "channels/serverapi.h"
#include "signpad/CaptureDevice.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/remote/Serializer.h"
#include "syncview/SyncViewPacket.h"
#include "syncview/SyncWindowFactory.h"
#include "syncview/WebApi.h"

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::MessageDeviceList;
using TORVEX::SignPad::Serializer;
using TORVEX::SignPad::TabletInfo;

namespace {

// The backend on the process's root. Like the program, a test process runs one backend at
// most: stopping it terminates the process-wide root, and a terminated root stays dead until
// the process ends, so a second backend would find nothing to send on. The backend tests share
// one, started before the first of them and stopped after the last.
struct Backend {
    Backend()
    {
        rootVirtualChannel()->setConnected(true);
        backend.start();
        EXPECT_TRUE(TestEnv::waitFor([] { return rootVirtualChannel()->findChannel(0) != nullptr; }, 5000));
    }
    ~Backend() { backend.stop(); }

    // A packet for channel 0 as it comes off the wire.
    static void arrive(std::uint16_t type, const std::vector<std::uint8_t>& payload, std::uint32_t remoteId = 0)
    {
        DataPacket packet(type, payload);
        packet.uRemoteId = remoteId;
        rootVirtualChannel()->receive(packet);
    }
    static void arrive(std::uint16_t type, const std::string& text, std::uint32_t remoteId = 0)
    {
        arrive(type, std::vector<std::uint8_t>(text.begin(), text.end()), remoteId);
    }

    // The next packet the backend sent, as it crosses the wire (the root's header taken off).
    static DataPacket sent()
    {
        DataPacket root;
        if (!rootVirtualChannel()->popOutgoing(root, true, 5000))
            return DataPacket();
        root.unwrap();
        return root;
    }

    VCBackend backend;
};

// One side of the session for each test, on the shared backend.
class VCBackendSides : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend = new Backend; }
    static void TearDownTestSuite()
    {
        delete backend;
        backend = nullptr;
    }
    void side(int protocol)
    {
        serverapi::instance().sessionProtocol = protocol;
        serverapi::instance().sessionMode = serverapi::DesktopMode;
        DataPacket left;
        while (rootVirtualChannel()->popOutgoing(left, false, 0)) {
        }
    }

    static Backend* backend;
};

Backend* VCBackendSides::backend = nullptr;

std::string text(const DataPacket& packet)
{
    return std::string(packet.payload.begin(), packet.payload.end());
}

bool waitForMode(int mode)
{
    return TestEnv::waitFor([mode] { return serverapi::instance().sessionMode == mode; }, 5000);
}

// The client's program as far as the server's web API asks it: on a thread of its own (the
// question may come from any thread, which then waits), it takes what the server sends off the
// wire and answers the question for its working mode.
class ClientAnsweringItsMode {
public:
    explicit ClientAnsweringItsMode(int workingMode) : mode(workingMode), reader([this] { run(); }) {}
    ~ClientAnsweringItsMode()
    {
        stopping = true;
        reader.join();
    }

    int questions() const { return asked; }

private:
    void run()
    {
        while (!stopping) {
            DataPacket packet;
            if (!rootVirtualChannel()->popOutgoing(packet, true, 50))
                continue;
            packet.unwrap();
            if (packet.uId != SYNCVIEW_CHANNEL)
                continue;
            packet.unwrap();
            if (packet.uId != SYNCVIEW_WEBAPI || packet.uType != SYNCVIEW_CMD_GET_VARNOOK_MODE)
                continue;
            PayloadStreamer out;
            out.stream() << qint32(mode);
            DataPacket answer(SYNCVIEW_CMD_VARNOOK_MODE, out.payload());
            answer.uId = SYNCVIEW_RESPONSE;
            answer.uRemoteId = packet.uRemoteId;
            answer.wrap();
            answer.uId = SYNCVIEW_CHANNEL;
            ++asked;
            rootVirtualChannel()->receive(answer);
        }
    }

    const int mode;
    std::atomic<bool> stopping{false};
    std::atomic<int> asked{0};
    std::thread reader;
};

bool logged(const LogCapture& log, const std::string& part)
{
    for (const std::string& line : log.peek())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Server: any type 3 is answered by type 4 with the same uRemoteId, then the request for the
// client's pads; the list that comes back is kept as the remote devices. Losing the channel
// clears them but the server stays in ServerMode; a type this channel does not know is logged.
TEST_F(VCBackendSides, ServerAnswersTheClientAndKeepsItsPads)
{
    LogCapture log;
    side(serverapi::ICA);
    Backend::arrive(VC_STATE_CONNECTED, "Zentrel client connected to TCP Socket.", 50123);

    const DataPacket answer = Backend::sent();
    EXPECT_EQ(answer.uId, 0u);
    EXPECT_EQ(answer.uRemoteId, 50123u);
    EXPECT_EQ(answer.uType, VC_STATE_SERVER_CONNECTED);
    EXPECT_EQ(text(answer), "Zentrel server connected");
    const DataPacket request = Backend::sent();
    EXPECT_EQ(request.uType, VC_TYPE_DATA);
    EXPECT_EQ(request.payload, (std::vector<std::uint8_t>{6, 5}));  // asynchronous command 5: the pad list
    EXPECT_TRUE(waitForMode(serverapi::ServerMode));

    auto list = std::make_unique<MessageDeviceList>();
    list->devices.push_back(std::make_shared<TabletInfo>(1, 0xA5, "STU_530", 800, 480, 0, true, 7, "A5SIM00000001", 7));
    Backend::arrive(VC_TYPE_DATA, Serializer::instance().serialize(std::move(list)));
    const auto remoteSerials = [] {
        CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
        std::string serials;
        for (const auto& device : CaptureDevice::get_plugged_in_devices())
            if (device->is_remote)
                serials += device->serial_number + " ";
        return serials;
    };
    EXPECT_TRUE(TestEnv::waitFor([&] { return remoteSerials() == "A5SIM00000001 "; }, 5000)) << remoteSerials();

    Backend::arrive(VC_STATE_DISCONNECTED, "Channel disconnected");
    EXPECT_TRUE(TestEnv::waitFor([&] { return remoteSerials().empty(); }, 5000));
    EXPECT_EQ(serverapi::instance().sessionMode, serverapi::ServerMode);

    Backend::arrive(7, "?");
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            for (const std::string& line : log.peek())
                if (line.find("run() : Unknown message type received! messge type: 7, channel: 0") != std::string::npos)
                    return true;
            return false;
        },
        5000));
}

// Client: a type 3 is answered by type 3 "Zentrel client connected" with the same uRemoteId and
// makes it ClientMode; a pad list sent to a client changes nothing; losing the channel returns
// it to DesktopMode.
TEST_F(VCBackendSides, ClientAnswersTheServerAndIgnoresPadLists)
{
    side(serverapi::Console);
    Backend::arrive(VC_STATE_CONNECTED, "Zentrel server connected to Citrix channel", 50123);
    const DataPacket answer = Backend::sent();
    EXPECT_EQ(answer.uRemoteId, 50123u);
    EXPECT_EQ(answer.uType, VC_STATE_CONNECTED);
    EXPECT_EQ(text(answer), "Zentrel client connected");
    EXPECT_TRUE(waitForMode(serverapi::ClientMode));

    auto list = std::make_unique<MessageDeviceList>();
    list->devices.push_back(std::make_shared<TabletInfo>(1, 0xA5, "STU_530", 800, 480, 0, true, 7, "REMOTE", 7));
    Backend::arrive(VC_TYPE_DATA, Serializer::instance().serialize(std::move(list)));
    TestEnv::processEventsFor(300);
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    for (const auto& device : CaptureDevice::get_plugged_in_devices())
        EXPECT_FALSE(device->is_remote) << device->serial_number;

    Backend::arrive(VC_STATE_DISCONNECTED, "Channel disconnected");
    EXPECT_TRUE(waitForMode(serverapi::DesktopMode));
}

// A client coming back to a server in ServerMode: a server that forwards its captures (split
// mode None) has its toolbox load its start page again; one that captures itself arranges its
// windows for ServerMode and leaves the toolbox's page alone.
TEST_F(VCBackendSides, AClientBackAtAForwardingServerReloadsItsToolbox)
{
    const struct {
        const char* name;
        int workingMode;
        bool reloaded;
    } cases[] = {
        {"forwarding (AUTO, the peer's mode unknown)", serverapi::AUTO, true},
        {"forwarding (SERVER)", serverapi::SERVER, true},
        {"capturing (DESKTOP)", serverapi::DESKTOP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side(serverapi::ICA);
        serverapi::instance().ZENTRELMODE = c.workingMode;
        serverapi::instance().sessionMode = serverapi::ServerMode;
        WebApi* web = WebApi::webapi();
        auto made = std::make_unique<RecordingWindowFactory>(SyncWindowFactory::Kind::Toolbox);
        RecordingWindowFactory* factory = made.get();
        web->setWindowFactory(std::move(made));
        web->changeMode(serverapi::ServerMode);
        ASSERT_TRUE(TestEnv::waitFor([&] { return factory->made != nullptr; }));
        TestEnv::processEventsFor(50);
        const std::size_t before = factory->made->calls().size();

        Backend::arrive(VC_STATE_CONNECTED, "Zentrel client connected to TCP Socket.", 50123);
        EXPECT_EQ(Backend::sent().uType, VC_STATE_SERVER_CONNECTED);
        EXPECT_EQ(Backend::sent().uType, VC_TYPE_DATA);
        const auto reloads = [&] {
            const std::vector<std::string> calls = factory->made->calls();
            return std::count(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), "loadDefaultPage()");
        };
        if (c.reloaded) {
            EXPECT_TRUE(TestEnv::waitFor([&] { return reloads() == 1; }));
        } else {
            TestEnv::processEventsFor(300);
            EXPECT_EQ(reloads(), 0);
        }
        EXPECT_EQ(serverapi::instance().sessionMode, serverapi::ServerMode);
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    serverapi::instance().ZENTRELMODE = serverapi::AUTO;
}

// An AUTO server whose client comes back asks the client's working mode before it decides how
// to go on, so the answer has to get through: a FETCHER client (it captures itself) makes the
// server take ServerMode again, with no reload of the toolbox (nor, without a toolbox, a
// complaint about it); a client that leaves the capture to the server has the toolbox reloaded.
TEST_F(VCBackendSides, AnAutoServerGoesOnByTheWorkingModeOfItsReturningClient)
{
    const struct {
        const char* name;
        int clientMode;
        bool toolbox;
        bool takesServerMode;
    } cases[] = {
        {"FETCHER client", serverapi::FETCHER, true, true},
        {"FETCHER client, no toolbox", serverapi::FETCHER, false, true},
        {"AUTO client", serverapi::AUTO, true, false},
    };
    std::vector<int> modesTaken;
    std::mutex modesLock;
    SessionHooks hooks;
    hooks.sessionModeChanged = [&](int mode) {
        std::lock_guard<std::mutex> guard(modesLock);
        modesTaken.push_back(mode);
    };
    SessionHooks::install(hooks);
    serverapi::instance().peerModeQuery = [] { return WebApi::webapi()->getRemoteVarnookMode(); };
    serverapi::instance().ZENTRELMODE = serverapi::AUTO;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        side(serverapi::ICA);
        serverapi::instance().sessionMode = serverapi::ServerMode;
        {
            std::lock_guard<std::mutex> guard(modesLock);
            modesTaken.clear();
        }
        WebApi* web = WebApi::webapi();
        auto made = std::make_unique<RecordingWindowFactory>(SyncWindowFactory::Kind::Toolbox);
        RecordingWindowFactory* factory = made.get();
        if (!c.toolbox)
            factory->unbuilt.insert(SyncWindowFactory::Kind::Toolbox);
        web->setWindowFactory(std::move(made));
        // Arranged for ServerMode while the client is away (it cannot be asked: the split mode None).
        web->changeMode(serverapi::ServerMode);
        ASSERT_TRUE(
            TestEnv::waitFor([&] { return logged(log, "ChangeMode to SplitMode::None, SessionMode::ServerMode"); }));
        ASSERT_EQ(factory->made != nullptr, c.toolbox);
        const auto reloads = [&] {
            if (!factory->made)
                return std::ptrdiff_t(0);
            const std::vector<std::string> calls = factory->made->calls();
            return std::count(calls.begin(), calls.end(), "loadDefaultPage()");
        };
        const std::ptrdiff_t before = reloads();

        ClientAnsweringItsMode client(c.clientMode);
        Backend::arrive(VC_STATE_CONNECTED, "Zentrel client connected to TCP Socket.", 50123);
        const auto tookServerMode = [&] {
            std::lock_guard<std::mutex> guard(modesLock);
            return modesTaken == std::vector<int>{serverapi::ServerMode};
        };
        const char* const noToolbox = "WebApi::loadDefaultToolboxContent_slot(): Cannot load default toolbox content";
        EXPECT_TRUE(TestEnv::waitFor([&] { return tookServerMode() || reloads() > before || logged(log, noToolbox); }));
        EXPECT_EQ(client.questions(), 1);
        EXPECT_EQ(tookServerMode(), c.takesServerMode);
        if (c.takesServerMode) {
            QCoreApplication::processEvents();
            EXPECT_EQ(reloads(), before);
            EXPECT_FALSE(logged(log, noToolbox));
        } else {
            EXPECT_EQ(reloads(), before + 1);
        }
        EXPECT_EQ(serverapi::instance().sessionMode, serverapi::ServerMode);
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    serverapi::instance().peerModeQuery = nullptr;
    SessionHooks::install(SessionHooks());
}

// When the channel is lost while a request of the synchronized windows waits for the peer, the
// request is released first, before the pad and the document viewer are closed, and without
// the tray's help.
TEST_F(VCBackendSides, ALostChannelReleasesAWaitingRequestBeforeClosingThePad)
{
    LogCapture log;
    side(serverapi::Console);
    WebApi* web = WebApi::webapi();
    Backend::arrive(VC_STATE_CONNECTED, "Zentrel server connected to Citrix channel", 50123);
    EXPECT_EQ(Backend::sent().uType, VC_STATE_CONNECTED);
    EXPECT_TRUE(waitForMode(serverapi::ClientMode));

    QString capabilities = "unanswered";
    std::thread requester([&] { capabilities = web->getRemoteCapabilities(); });
    // Once the question is on the wire the request waits for its answer.
    const DataPacket question = Backend::sent();
    EXPECT_EQ(question.uId, std::uint32_t(SYNCVIEW_CHANNEL));
    Backend::arrive(VC_STATE_DISCONNECTED, "Channel disconnected");
    requester.join();
    EXPECT_EQ(capabilities, QString());
    EXPECT_TRUE(waitForMode(serverapi::DesktopMode));
    const char* const padClosed = "VCBackend::disconnect_device(): Slave has disconnected";
    EXPECT_TRUE(TestEnv::waitFor([&] { return logged(log, padClosed); }));

    const std::vector<std::string> lines = log.peek();
    const auto first = [&](const char* part) {
        return std::find_if(lines.begin(), lines.end(),
                            [part](const std::string& line) { return line.find(part) != std::string::npos; }) -
               lines.begin();
    };
    const auto released = first("SyncViewDispatcher::unlockAllResponses(): Unlocking response with remote_id");
    EXPECT_LT(released, first(padClosed));
    EXPECT_EQ(first("SyncViewDispatcher::sendSync"), std::ptrdiff_t(lines.size())) << "the request did not wait";
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Without a command channel nothing is sent (and nothing breaks): before the shared backend
// starts, or after it has stopped.
TEST(VCBackendStopped, SendingWithoutTheCommandChannelIsLoggedAndDropped)
{
    LogCapture log;
    VCBackend::send_data_to_remote_side_over_command_channel({6, 5}, VC_TYPE_DATA);
    DataPacket none;
    EXPECT_FALSE(rootVirtualChannel()->popOutgoing(none, false, 0));
    const auto lines = log.lines("VCBackend::send_data_to_remote_side_over_command_channel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Could not send data to remote side! DataPacket type:0"), std::string::npos);
}
