// The server side's transport over "CTXFTH", against the session host's end of the channel
// played in-process by the platform layer's ChannelServer: set-up failures in their order, the
// announcement, 4096-byte pieces, and the release that writes the terminate packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "channels/ChannelLog.h"
#include "channels/CitrixChannelTransport.h"
#include "channels/DataPacket.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/vchannel/ChannelServer.h"
#include "platform/vchannel/VChannel.h"

namespace {

std::mutex linesMutex;
std::vector<std::string> lines;

void collect(ChannelLog::Level, const char* line)
{
    std::lock_guard<std::mutex> guard(linesMutex);
    lines.emplace_back(line);
}

bool logged(const std::string& text)
{
    std::lock_guard<std::mutex> guard(linesMutex);
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A session host's folder with the session's number, named in the environment.
QString hostFolder(const QString& sessionId)
{
    const QString folder = TestEnv::root() + "/ica-host";
    QDir().mkpath(folder);
    ::chmod(folder.toUtf8().constData(), 0700);
    TestEnv::writeFile(folder + "/session-id", sessionId.toUtf8());
    qputenv(Platform::VChannel::HostFolderVariable, folder.toUtf8());
    ChannelLog::setFunction(collect);
    return folder;
}

std::vector<std::uint8_t> nextMessage(Platform::VChannel::ChannelServer& server)
{
    std::vector<std::uint8_t> message;
    for (int i = 0; i < 500; ++i) {
        const auto event = server.wait(message, 20);
        if (event == Platform::VChannel::ChannelServer::Event::Message)
            return message;
    }
    return {};
}

}  // namespace

// Each missing entry is named in its turn; a console session and a host that never opens the
// channel fail too, the last after three tries a second apart, and leave nothing queued.
TEST(CitrixTransport, SetUpFailuresAreLoggedAndLeaveNothingQueued)
{
    hostFolder("1");
    const char* entries[] = {
        "WFQuerySessionInformationA", "WFVirtualChannelOpen", "WFVirtualChannelQuery", "WFFreeMemory",
        "WFVirtualChannelClose",      "WFVirtualChannelRead", "WFVirtualChannelWrite"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        auto library = Platform::VChannel::HostLibrary::load();
        ASSERT_TRUE(library);
        library->withhold(entry);
        EXPECT_EQ(ctxFetcherInit(library.get(), false), -1);
        std::string expected = entry;
        if (expected == "WFQuerySessionInformationA")
            expected = "WFQuerySessionInformation";
        EXPECT_TRUE(logged("VC: " + expected + " not found"));
    }

    hostFolder("0");
    EXPECT_EQ(ctxFetcherInit(nullptr, false), -1);
    EXPECT_TRUE(logged("ctxFetcherInit: SessionInfo==0 - console"));

    hostFolder("7");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ctxFetcherInit(nullptr, false), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_TRUE(logged(" ctxProtocolInit() WFVirtualChannelOpen invalid handle"));
    EXPECT_TRUE(logged("Citrix channel initialization failed"));
    // The release of a transport whose writer never ran queues no terminate packet.
    EXPECT_EQ(rootVirtualChannel()->outgoingSize(), 0);
    EXPECT_FALSE(rootVirtualChannel()->isTerminated());

    qunsetenv(Platform::VChannel::HostFolderVariable);
    EXPECT_EQ(ctxFetcherInit(nullptr, false), -1);
    EXPECT_TRUE(logged("LoadLibrary: wfapi.dll not loaded"));
}

// The open announces the server on channel 0; a 10,000-byte packet goes out as 4096, 4096 and
// 1808 bytes; what the host sends reaches the channels; the release's terminate packet is
// written and ends the root.
TEST(CitrixTransport, AnnouncesWritesInPiecesAndEndsWithTheTerminatePacket)
{
    const QString folder = hostFolder("3");
    Platform::VChannel::ChannelServer server;
    ASSERT_TRUE(server.listen(folder.toStdString(), "CTXFTH"));
    ASSERT_EQ(ctxFetcherInit(nullptr, false), 1);

    std::vector<std::uint8_t> hello = nextMessage(server);
    ASSERT_GE(hello.size(), DataPacket::Size);
    DataPacket announced(hello.data(), hello.size());
    EXPECT_EQ(announced.uId, 0u);
    EXPECT_EQ(announced.uType, VC_STATE_CONNECTED);
    EXPECT_EQ(std::string(announced.payload.begin(), announced.payload.end()),
              "Zentrel server connected to Citrix channel");

    DataPacket big(VC_TYPE_DATA, std::vector<std::uint8_t>(10000 - DataPacket::Size, 0x5A));
    big.uId = 10001;
    big.wrap();
    ASSERT_EQ(big.payload.size(), 10000u);
    rootVirtualChannel()->send(big);
    EXPECT_EQ(nextMessage(server).size(), 4096u);
    EXPECT_EQ(nextMessage(server).size(), 4096u);
    EXPECT_EQ(nextMessage(server).size(), 1808u);

    VirtualChannel command(0);
    const std::vector<std::uint8_t> note = DataPacket(VC_TYPE_LOG, std::string("from the client")).bytes();
    ASSERT_TRUE(server.send(note.data(), note.size()));
    const DataPacket got = command.read(5000);
    EXPECT_EQ(got.uType, VC_TYPE_LOG);
    EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), "from the client");

    ctxFetcherRelease();
    const std::vector<std::uint8_t> bye = nextMessage(server);
    ASSERT_GE(bye.size(), DataPacket::Size);
    const DataPacket last(bye.data(), bye.size());
    EXPECT_EQ(last.uId, 0u);
    EXPECT_EQ(last.uType, VC_STATE_TERMINATED);
    EXPECT_TRUE(rootVirtualChannel()->isTerminated());
}
