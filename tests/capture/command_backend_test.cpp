// The command-channel backend in one process, with the test at the wire: packets handed to the
// process-wide root as a transport would, and what the backend sends taken from the root's
// outgoing queue. The client side is driven end to end through the relay endpoint in
// tests/host; here the side that a console-only machine cannot be: the server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "RecordingWindowFactory.h"
#include "TestEnv.h"
#include "capture/remote/VCBackend.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "channels/serverapi.h"
#include "signpad/CaptureDevice.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/remote/Serializer.h"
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
