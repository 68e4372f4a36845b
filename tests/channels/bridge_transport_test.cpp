// The server side's transport over the desktop bridge's "ZENTREL", against the bridge's end of
// the channel played in-process by the platform layer's ChannelServer (PDUs crafted here), and
// once through the stand-in bridge host tools/vdphost, whose recorded PDUs a python3 reader
// checks: set-up failures, one write per packet split into PDUs, packets cut only after the last
// chunk, the bound on a write that never ends, a session disconnect and reconnect, and the
// terminate packet that ends the root after its write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "channels/BridgeChannelTransport.h"
#include "channels/ChannelLog.h"
#include "channels/DataPacket.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/ChannelServer.h"

namespace VC = Platform::VChannel;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::mutex linesMutex;
std::vector<std::string> lines;

void collect(ChannelLog::Level, const char* line)
{
    std::lock_guard<std::mutex> guard(linesMutex);
    lines.emplace_back(line);
}

int logged(const std::string& text)
{
    std::lock_guard<std::mutex> guard(linesMutex);
    int count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// The bridge's folder with the session's number, named in the environment.
std::string bridgeFolder(const char* sessionId)
{
    const QString folder = TestEnv::root() + "/vdp-host";
    QDir().mkpath(folder);
    ::chmod(folder.toUtf8().constData(), 0700);
    TestEnv::writeFile(folder + "/session-id", sessionId);
    qputenv(VC::BridgeFolderVariable, folder.toUtf8());
    ChannelLog::setFunction(collect);
    return folder.toStdString();
}

std::uint32_t get32(const std::uint8_t* in)
{
    std::uint32_t value;
    std::memcpy(&value, in, 4);
    return value;
}

Bytes pdu(std::uint32_t length, std::uint32_t flags, const std::uint8_t* data, std::size_t size)
{
    Bytes out(8 + size);
    std::memcpy(out.data(), &length, 4);
    std::memcpy(out.data() + 4, &flags, 4);
    if (size > 0)
        std::memcpy(out.data() + 8, data, size);
    return out;
}

// The host's side: waits for the program, takes its PDUs, sends crafted ones.
struct Host {
    explicit Host(const std::string& folder) { EXPECT_TRUE(server.listen(folder, "ZENTREL")); }

    bool waitFor(VC::ChannelServer::Event wanted, Bytes* message = nullptr, int timeoutMs = 5000)
    {
        Bytes got;
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (server.wait(got, 20) == wanted) {
                if (message)
                    *message = got;
                return true;
            }
        }
        return false;
    }
    // The PDUs of the program's next write.
    std::vector<Bytes> nextWrite()
    {
        std::vector<Bytes> pdus;
        Bytes message;
        while (waitFor(VC::ChannelServer::Event::Message, &message)) {
            pdus.push_back(message);
            if (message.size() < 8 || (get32(message.data() + 4) & VC::ChannelFlagLast) != 0)
                break;
        }
        return pdus;
    }
    void send(const Bytes& message) { EXPECT_TRUE(server.send(message.data(), message.size())); }
    // A packet as the bridge delivers a write: chunks of at most 1600 data bytes.
    void sendWrite(const Bytes& write)
    {
        const auto total = static_cast<std::uint32_t>(write.size());
        for (std::uint32_t done = 0; done < total; done += 1600) {
            const std::uint32_t piece = std::min<std::uint32_t>(1600, total - done);
            send(pdu(total, (done == 0 ? 1 : 0) | (done + piece == total ? 2 : 0), write.data() + done, piece));
        }
    }

    VC::ChannelServer server{VC::Carriage::Stream};
};

std::string text(const DataPacket& packet)
{
    return std::string(packet.payload.begin(), packet.payload.end());
}

}  // namespace

// A console session, a bridge without the channel and a query whose handle is not 4 bytes long
// each fail in their own words; no thread starts and nothing is queued for a later transport.
TEST(BridgeTransport, SetUpFailuresAreLoggedAndLeaveNothingQueued)
{
    const std::string folder = bridgeFolder("0");
    EXPECT_EQ(rdpFetcherInit(), -1);
    EXPECT_EQ(logged("Running in console?"), 1);
    EXPECT_EQ(logged("RDP channel initialization failed"), 1);

    // The session is checked once; then the open fails for want of the channel.
    bridgeFolder("5");
    EXPECT_EQ(rdpFetcherInit(), -1);
    EXPECT_EQ(logged("WTSVirtualChannelOpen() failed, 0x00000002"), 1);
    EXPECT_EQ(logged("rdpChannelOpen failed, LastError:  0x00000002"), 1);
    EXPECT_EQ(logged("RDP channel initialization failed"), 2);

    Host host(folder);
    VC::BridgeEntries wide = VC::bridgeEntries();
    wide.virtualChannelQuery = [](VC::ChannelHandle, int, void** buffer, std::uint32_t* bytes) {
        *buffer = std::calloc(1, 8);
        *bytes = 8;
        return true;
    };
    rdpSetBridgeEntries(wide);
    EXPECT_EQ(rdpFetcherInit(), -1);
    EXPECT_EQ(logged("len != sizeof(HANDLE)"), 1);
    EXPECT_EQ(logged("rdpChannelOpen failed, LastError:  0x00000057"), 1);
    rdpSetBridgeEntries(VC::bridgeEntries());

    EXPECT_FALSE(rdpIsConnected());
    EXPECT_EQ(rootVirtualChannel()->outgoingSize(), 0);
    EXPECT_FALSE(rootVirtualChannel()->isTerminated());
}

// The open announces "RDP channel connected" on channel 0 in one write; a 5000-byte packet goes
// out as one write of four PDUs; a packet over three PDUs reaches its channel only after the
// last, reads of 8 bytes or fewer add nothing, and a write that never ends is dropped at the
// bound with one line while the next packet still arrives.
TEST(BridgeTransport, OneWritePerPacketCutAfterTheLastChunkAndBounded)
{
    Host host(bridgeFolder("3"));
    rdpSetMaxPacketSize(4000);
    ASSERT_EQ(rdpFetcherInit(), 2);
    ASSERT_TRUE(host.waitFor(VC::ChannelServer::Event::Connected));
    EXPECT_EQ(logged("RDP channel connected, starting communication"), 1);

    std::vector<Bytes> hello = host.nextWrite();
    ASSERT_EQ(hello.size(), 1u);
    ASSERT_GE(hello[0].size(), 8 + DataPacket::Size);
    EXPECT_EQ(get32(hello[0].data()), hello[0].size() - 8);
    EXPECT_EQ(get32(hello[0].data() + 4), VC::ChannelFlagFirst | VC::ChannelFlagLast);
    const DataPacket announced(hello[0].data() + 8, hello[0].size() - 8);
    EXPECT_EQ(announced.uId, 0u);
    EXPECT_EQ(announced.uType, VC_STATE_CONNECTED);
    EXPECT_EQ(text(announced), "RDP channel connected");

    DataPacket big(VC_TYPE_DATA, Bytes(5000 - DataPacket::Size, 0x5A));
    big.uId = 10001;
    big.wrap();
    rootVirtualChannel()->send(big);
    const std::vector<Bytes> pieces = host.nextWrite();
    ASSERT_EQ(pieces.size(), 4u);
    const std::uint32_t flags[] = {1, 0, 0, 2};
    const std::size_t sizes[] = {1608, 1608, 1608, 208};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(get32(pieces[i].data()), 5000u) << i;
        EXPECT_EQ(get32(pieces[i].data() + 4), flags[i]) << i;
        EXPECT_EQ(pieces[i].size(), sizes[i]) << i;
    }

    VirtualChannel command(0);
    DataPacket note(VC_TYPE_LOG, std::string(3500, 'n'));
    const Bytes write = note.bytes();
    host.send(pdu(write.size(), VC::ChannelFlagFirst, write.data(), 1600));
    host.send(pdu(write.size(), VC::ChannelFlagLast, nullptr, 0));  // 8 bytes: adds nothing, ends nothing
    host.send(pdu(write.size(), 0, write.data() + 1600, 1600));
    DataPacket got;
    EXPECT_FALSE(command.tryRead(got, 300));
    host.send(pdu(write.size(), VC::ChannelFlagLast, write.data() + 3200, write.size() - 3200));
    ASSERT_TRUE(command.tryRead(got, 5000));
    EXPECT_EQ(got.uType, VC_TYPE_LOG);
    EXPECT_EQ(text(got), std::string(3500, 'n'));

    // Never a last chunk: sixty small packets in one write that does not end. Past 4000 + 16
    // bytes the write goes, once logged, none of its packets delivered; its further chunks are
    // passed over until the next write begins.
    Bytes endless;
    for (int i = 0; i < 60; ++i) {
        const Bytes small = DataPacket(VC_TYPE_LOG, std::string(84, 'e')).bytes();
        endless.insert(endless.end(), small.begin(), small.end());
    }
    host.send(pdu(99999, VC::ChannelFlagFirst, endless.data(), 1600));
    for (std::size_t at = 1600; at < endless.size(); at += 1600)
        host.send(pdu(99999, 0, endless.data() + at, std::min<std::size_t>(1600, endless.size() - at)));
    host.sendWrite(DataPacket(VC_TYPE_LOG, std::string("after the endless write")).bytes());
    ASSERT_TRUE(command.tryRead(got, 5000));
    EXPECT_EQ(text(got), "after the endless write");
    EXPECT_EQ(logged("a message grew past 4016 bytes without its last chunk, dropped"), 1);
    // A whole packet right in front of such a write (read with it at once) still arrives.
    host.sendWrite(DataPacket(VC_TYPE_LOG, std::string("before the endless write")).bytes());
    host.send(pdu(99999, VC::ChannelFlagFirst, endless.data(), 1600));
    for (std::size_t at = 1600; at < endless.size(); at += 1600)
        host.send(pdu(99999, 0, endless.data() + at, std::min<std::size_t>(1600, endless.size() - at)));
    ASSERT_TRUE(command.tryRead(got, 5000));
    EXPECT_EQ(text(got), "before the endless write");
    EXPECT_TRUE(
        TestEnv::waitFor([] { return logged("a message grew past 4016 bytes without its last chunk, dropped") == 2; }));

    // A packet header above the limit: logged at its chunk, the rest of its write passed over.
    const Bytes oversized = DataPacket(VC_TYPE_LOG, std::string(4500, 'o')).bytes();
    host.sendWrite(oversized);
    host.sendWrite(DataPacket(VC_TYPE_LOG, std::string("after the oversized packet")).bytes());
    ASSERT_TRUE(command.tryRead(got, 5000));
    EXPECT_EQ(text(got), "after the oversized packet");
    EXPECT_EQ(logged("fetcherReceiveThread: packet of 4500 bytes exceeds the limit of 4000 bytes, dropped"), 1);

    rdpFetcherRelease();
    EXPECT_EQ(logged("rdpProtocolDisconnect(): RDP channel disconnected."), 1);
    EXPECT_EQ(logged("RDP: releaseed."), 1);
    // The terminate packet went out and ended the root, or it was taken back.
    if (!rootVirtualChannel()->isTerminated()) {
        EXPECT_EQ(rootVirtualChannel()->outgoingSize(), 0);
    }
}

// A session disconnect joins both threads and closes the channel; the reconnect opens it again
// and announces itself anew. A command-channel terminate packet ends the root after its write.
TEST(BridgeTransport, ReconnectAnnouncesAgainAndTheTerminatePacketEndsTheRoot)
{
    Host host(bridgeFolder("4"));
    ASSERT_EQ(rdpFetcherInit(), 2);
    ASSERT_TRUE(host.waitFor(VC::ChannelServer::Event::Connected));
    ASSERT_EQ(host.nextWrite().size(), 1u);

    rdpProtocolDisconnect();
    EXPECT_FALSE(rdpIsConnected());
    EXPECT_TRUE(host.waitFor(VC::ChannelServer::Event::Disconnected));
    rdpProtocolDisconnect();
    EXPECT_EQ(logged("rdpProtocolDisconnect(): RDP already disconnected! returning..."), 1);

    ASSERT_EQ(rdpFetcherInit(), 2);
    ASSERT_TRUE(host.waitFor(VC::ChannelServer::Event::Connected));
    const std::vector<Bytes> again = host.nextWrite();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(text(DataPacket(again[0].data() + 8, again[0].size() - 8)), "RDP channel connected");
    // A second set-up while the threads run keeps them.
    EXPECT_EQ(rdpFetcherInit(), 2);
    EXPECT_EQ(logged("rdpProtocolInit(): RDP already connected! returning..."), 1);

    VirtualChannel command(0);
    command.terminate(true);
    const std::vector<Bytes> bye = host.nextWrite();
    ASSERT_EQ(bye.size(), 1u);
    const DataPacket last(bye[0].data() + 8, bye[0].size() - 8);
    EXPECT_EQ(last.uType, VC_STATE_TERMINATED);
    EXPECT_TRUE(TestEnv::waitFor([] { return rootVirtualChannel()->isTerminated(); }));
    EXPECT_EQ(logged("fetcherTransmitThread(): RDP: terminating..."), 1);
    rdpFetcherRelease();
}

// Senders write their packets to the channel themselves while it takes them; once it is full
// (the host reads nothing) the rest of a write it took only part of, and every packet behind it,
// are left to the transmit thread. Read back, every write is one whole packet in the order of
// sending, its PDUs flagged first and last; once the backlog is written senders write again.
TEST(BridgeTransport, WritesOfSendersAndOfTheTransmitThreadKeepTheOrderOfSending)
{
    Host host(bridgeFolder("6"));
    ASSERT_EQ(rdpFetcherInit(), 2);
    ASSERT_TRUE(host.waitFor(VC::ChannelServer::Event::Connected));
    ASSERT_EQ(host.nextWrite().size(), 1u);

    VirtualChannel command(0);
    const auto payload = [](int i) { return std::to_string(i) + ":" + std::string(65536 + 37 * i, 'x'); };
    constexpr int kPackets = 48;  // 3 MiB: far more than the socket holds
    for (int i = 0; i < kPackets; ++i)
        command.sendLog(payload(i));
    EXPECT_GT(rootVirtualChannel()->outgoingSize(), 0);

    const auto readPacket = [&host](DataPacket& out) {
        const std::vector<Bytes> pdus = host.nextWrite();
        Bytes data;
        for (std::size_t k = 0; k < pdus.size(); ++k) {
            if (pdus[k].size() < 8)
                return false;
            const std::uint32_t flags = get32(pdus[k].data() + 4);
            EXPECT_EQ((flags & VC::ChannelFlagFirst) != 0, k == 0) << k;
            EXPECT_EQ((flags & VC::ChannelFlagLast) != 0, k + 1 == pdus.size()) << k;
            data.insert(data.end(), pdus[k].begin() + 8, pdus[k].end());
            if (get32(pdus[k].data()) != data.size() && k + 1 == pdus.size())
                return false;
        }
        if (data.size() < DataPacket::Size)
            return false;
        out = DataPacket(data.data(), data.size());
        return out.payload.size() + DataPacket::Size == data.size();
    };
    for (int i = 0; i < kPackets; ++i) {
        DataPacket got;
        ASSERT_TRUE(readPacket(got)) << i;
        EXPECT_EQ(got.uType, VC_TYPE_LOG);
        ASSERT_EQ(text(got), payload(i)) << i;
    }
    EXPECT_TRUE(TestEnv::waitFor([] { return rootVirtualChannel()->outgoingSize() == 0; }));

    command.sendLog("after the backlog");
    DataPacket after;
    ASSERT_TRUE(readPacket(after));
    EXPECT_EQ(text(after), "after the backlog");
    rdpProtocolDisconnect();
}

// Through the stand-in bridge host to a TCP echo in the client side's place: every packet comes
// back whole, and a python3 reader of the host's recorded PDUs finds the framing sound both ways.
TEST(BridgeTransport, TheStandInsPdusReadByAnIndependentReader)
{
    QProcess echo;
    echo.start("python3", {ZENTREL_SOURCE_DIR "/tools/tcpecho.py"});
    ASSERT_TRUE(echo.waitForReadyRead(30000));
    const QString port = QString::fromUtf8(echo.readLine()).trimmed().section(' ', 1);
    const std::string folder = bridgeFolder("2");
    const QString recordFile = TestEnv::root() + "/pdus.bin";
    QProcess host;
    host.start(VDPHOST_PATH, {"--folder", QString::fromStdString(folder) + "/bridge", "--port", port, "--record",
                              recordFile, "--session-id", "2"});
    ASSERT_TRUE(host.waitForReadyRead(10000));
    qputenv(VC::BridgeFolderVariable, (QString::fromStdString(folder) + "/bridge").toUtf8());

    VirtualChannel command(0);
    ASSERT_EQ(rdpFetcherInit(), 2);
    // The announcement comes back as the echo's.
    DataPacket got;
    ASSERT_TRUE(command.tryRead(got, 10000));
    EXPECT_EQ(text(got), "RDP channel connected");
    const std::string sizes[] = {std::string(), std::string(1584, 'a'), std::string(5000, 'b')};
    for (const std::string& payload : sizes) {
        command.sendLog(payload);
        ASSERT_TRUE(command.tryRead(got, 10000));
        EXPECT_EQ(got.uType, VC_TYPE_LOG);
        EXPECT_EQ(text(got), payload);
    }
    rdpProtocolDisconnect();
    host.terminate();
    host.waitForFinished(5000);
    echo.kill();
    echo.waitForFinished(5000);

    QByteArray out;
    QByteArray err;
    ASSERT_EQ(TestEnv::run("python3", {TEST_SOURCE_DIR "/pdu_record_reader.py", recordFile}, &out, 30000, &err), 0)
        << out.toStdString() << err.toStdString();
    const std::string expected =
        "< 7 PDUs\n"
        "< id=0 remote=0 type=3 len=21\n"
        "< id=0 remote=0 type=1 len=0\n"
        "< id=0 remote=0 type=1 len=1584\n"
        "< id=0 remote=0 type=1 len=5000\n"
        "> 7 PDUs\n"
        "> id=0 remote=0 type=3 len=21\n"
        "> id=0 remote=0 type=1 len=0\n"
        "> id=0 remote=0 type=1 len=1584\n"
        "> id=0 remote=0 type=1 len=5000\n";
    EXPECT_EQ(out.toStdString(), expected);
}
