// The channel tree (routing, parking, state packets) and a root carried over a local socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "LogCapture.h"
#include "TestEnv.h"
#include "base/Settings.h"
#include "channels/LocalSocketTransport.h"
#include "channels/PacketStreamCutter.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string text(const DataPacket& p)
{
    return std::string(p.payload.begin(), p.payload.end());
}

// A packet as the peer's transport would deliver it to this root: the child's own packet.
DataPacket fromPeer(std::uint32_t id, std::uint16_t type, const std::string& body)
{
    DataPacket p(type, body);
    p.uId = id;
    return p;
}

}  // namespace

TEST(VirtualChannel, SendWrapsOncePerLevelAndRootQueuesThePayload)
{
    auto root = VirtualChannel::createRoot();
    VirtualChannel upper(0, root.get());
    VirtualChannel lower(100, &upper);
    lower.sendText("hi");

    DataPacket out;
    ASSERT_TRUE(root->popOutgoing(out, false, 0));
    EXPECT_EQ(out.uId, 0xFFFFu);
    // On the wire: the upper channel's header, then the lower one's, then the text.
    DataPacket wire(out.payload.data(), out.payload.size());
    EXPECT_EQ(wire.uId, 0u);
    wire.unwrap();
    EXPECT_EQ(wire.uId, 100u);
    EXPECT_EQ(wire.uType, VC_TYPE_DATA);
    EXPECT_EQ(text(wire), "hi");
}

TEST(VirtualChannel, ReceiveRoutesByIdAndParksOnlyDataTypesAboveControl)
{
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    {
        VirtualChannel dyn(10001, root.get());
        DataPacket p = fromPeer(10001, VC_TYPE_DATA, "pen");
        root->receive(p);
        EXPECT_EQ(text(dyn.read(0)), "pen");
        EXPECT_EQ(dyn.read(0).uLen, 0u);
    }
    DataPacket control = fromPeer(10005, VC_TYPE_DATA, "lost");
    root->receive(control);
    DataPacket first = fromPeer(100, 23, "first");
    DataPacket second = fromPeer(100, 23, "second");
    root->receive(first);
    root->receive(second);

    VirtualChannel late(10005, root.get());
    EXPECT_EQ(late.read(0).uLen, 0u);
    VirtualChannel sync(100, root.get());
    EXPECT_TRUE(sync.isConnected());
    EXPECT_EQ(text(sync.read(0)), "first");
    EXPECT_EQ(text(sync.read(0)), "second");
}

TEST(VirtualChannel, TerminateTellsThePeerOnceAndWakesTheReader)
{
    auto root = VirtualChannel::createRoot();
    VirtualChannel channel(0, root.get());
    std::thread reader([&] {
        const DataPacket p = channel.read(-1);
        EXPECT_EQ(p.uType, VC_TYPE_DATA);
        EXPECT_TRUE(p.payload.empty());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    channel.terminate(true);
    channel.terminate(true);
    reader.join();
    EXPECT_TRUE(channel.isTerminated());

    DataPacket out;
    ASSERT_TRUE(root->popOutgoing(out, false, 0));
    const DataPacket wire(out.payload.data(), out.payload.size());
    EXPECT_EQ(wire.uId, 0u);
    EXPECT_EQ(wire.uType, VC_STATE_TERMINATED);
    EXPECT_EQ(text(wire), "VirtualChannel::terminate()");
    EXPECT_FALSE(root->popOutgoing(out, false, 0));
}

TEST(VirtualChannel, DisconnectReachesTheChildOnceAndStateFollowsControlPackets)
{
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    VirtualChannel child(10001, root.get());
    EXPECT_TRUE(child.isConnected());
    root->setConnected(false);
    root->setConnected(false);
    const DataPacket note = child.read(0);
    EXPECT_EQ(note.uType, VC_STATE_DISCONNECTED);
    EXPECT_EQ(text(note), "Channel disconnected");
    EXPECT_EQ(child.read(0).uLen, 0u);
    EXPECT_FALSE(child.isConnected());

    DataPacket up = fromPeer(10001, VC_STATE_CONNECTED, "up");
    root->receive(up);
    EXPECT_TRUE(child.isConnected());
    DataPacket ended = fromPeer(10001, VC_STATE_TERMINATED, "gone");
    root->receive(ended);
    EXPECT_FALSE(child.isConnected());
    EXPECT_EQ(child.read(0).uType, VC_STATE_CONNECTED);
    EXPECT_EQ(child.read(0).uType, VC_STATE_TERMINATED);
}

TEST(LocalSocketTransport, CarriesChannelsBetweenTwoRoots)
{
    auto rootA = VirtualChannel::createRoot();
    auto rootB = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport a(*rootA, std::move(ends.first));
    LocalSocketTransport b(*rootB, std::move(ends.second));
    a.start();
    b.start();
    VirtualChannel channelA(10001, rootA.get());
    VirtualChannel channelB(10001, rootB.get());
    EXPECT_TRUE(channelA.isConnected());

    channelA.sendBytes(Bytes(100000, 0x5A), VC_TYPE_DATA);
    const DataPacket big = channelB.read(5000);
    EXPECT_EQ(big.payload, Bytes(100000, 0x5A));
    channelB.sendText("back");
    EXPECT_EQ(text(channelA.read(5000)), "back");

    channelB.terminate(true);
    const DataPacket note = channelA.read(5000);
    EXPECT_EQ(note.uType, VC_STATE_TERMINATED);
    EXPECT_EQ(text(note), "VirtualChannel::terminate()");
}

// Senders write to the socket themselves; when the peer does not read, what the socket does
// not take waits in the transport's backlog: no sender blocks, and the wire still carries
// every packet once, whole, in the order of sending (what was queued before the link, first).
TEST(LocalSocketTransport, SendersNeverBlockOnAFullSocketAndTheWireKeepsTheirOrder)
{
    auto root = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport link(*root, std::move(ends.first));
    VirtualChannel channel(10001, root.get());
    channel.sendText("before the link");
    link.start();

    constexpr int kSenders = 2;
    constexpr int kPackets = 300;  // 16 KiB each: far more than the socket holds
    std::atomic<int> sent{0};
    auto sendAll = [&](std::uint8_t sender) {
        for (int i = 0; i < kPackets; ++i) {
            Bytes body(16 * 1024, static_cast<std::uint8_t>(i));
            body[0] = sender;
            body[1] = static_cast<std::uint8_t>(i >> 8);
            body[2] = static_cast<std::uint8_t>(i);
            channel.sendBytes(body, VC_TYPE_DATA);
            ++sent;
        }
    };
    auto first = std::async(std::launch::async, sendAll, 0);
    auto second = std::async(std::launch::async, sendAll, 1);
    // Half of it goes out while nobody reads; the rest while the peer drains the socket.
    ASSERT_TRUE(TestEnv::waitFor([&] { return sent >= kPackets; }, 60000));

    PacketStreamCutter cutter(LocalSocketTransport::DefaultMaxPacketSize);
    std::vector<DataPacket> got;
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (got.size() < 1 + kSenders * kPackets) {
        const ssize_t n = ends.second.readSome(chunk.data(), chunk.size());
        ASSERT_GT(n, 0);
        cutter.append(chunk.data(), static_cast<std::size_t>(n));
        DataPacket packet;
        while (cutter.next(packet)) {
            ASSERT_EQ(packet.uId, 10001u);
            got.push_back(packet);
        }
    }
    EXPECT_EQ(text(got[0]), "before the link");
    int next[kSenders] = {0, 0};
    for (std::size_t k = 1; k < got.size(); ++k) {
        const Bytes& body = got[k].payload;
        ASSERT_EQ(body.size(), 16u * 1024u);
        const int sender = body[0];
        ASSERT_LT(sender, kSenders);
        const int i = (body[1] << 8) | body[2];
        ASSERT_EQ(i, next[sender]++) << "sender " << sender;
        EXPECT_EQ(body.back(), static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(next[0], kPackets);
    EXPECT_EQ(next[1], kPackets);
    first.get();
    second.get();
    link.stop();
}

TEST(LocalSocketTransport, PeerGoneAndOversizedPacketEndTheLink)
{
    const QString cwd = TestEnv::makeDir("cwd");
    QSettings ini(cwd + "/zentrel.ini", QSettings::IniFormat);
    ini.setValue("channels/maxPacketSize", 1000);
    ini.sync();
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    EXPECT_EQ(LocalSocketTransport::configuredMaxPacketSize(), 1000u);

    LogCapture log;
    auto root = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    std::mutex m;
    std::condition_variable cv;
    bool lost = false;
    LocalSocketTransport t(*root, std::move(ends.first), [&] {
        std::lock_guard<std::mutex> g(m);
        lost = true;
        cv.notify_all();
    });
    QDir::setCurrent(oldCwd);
    t.start();
    VirtualChannel child(10001, root.get());

    // A header announcing 4 GiB: refused before anything is allocated.
    DataPacket evil;
    evil.uId = 10001;
    Bytes wire = evil.bytes();
    wire[12] = wire[13] = wire[14] = wire[15] = 0xFF;
    ASSERT_TRUE(ends.second.writeAll(wire.data(), wire.size()));
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return lost; }));
    }
    EXPECT_FALSE(t.isLinked());
    EXPECT_FALSE(root->isConnected());
    EXPECT_EQ(child.read(0).uType, VC_STATE_DISCONNECTED);
    t.stop();
    const auto lines = log.lines("VC: LocalSocketTransport: packet of 4294967295 bytes exceeds the limit of 1000");
    EXPECT_EQ(lines.size(), 1u);
}

TEST(LocalSocket, ListensUserOnlyInThePrivateRuntimeFolder)
{
    std::string error;
    const std::string path = Platform::LocalSocket::runtimePath("zentrel-test.sock", &error);
    ASSERT_FALSE(path.empty()) << error;
    Platform::LocalSocket::Listener listener;
    ASSERT_TRUE(listener.listen(path, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Platform::LocalSocket::Connection client = Platform::LocalSocket::connectTo(path, &error);
    ASSERT_TRUE(client.isOpen()) << error;
    Platform::LocalSocket::Connection server = listener.accept(5000, &error);
    ASSERT_TRUE(server.isOpen()) << error;
    const std::uint8_t ping[] = {1, 2, 3};
    ASSERT_TRUE(client.writeAll(ping, 3));
    std::uint8_t got[3] = {};
    EXPECT_EQ(server.readSome(got, 3), 3);

    // A runtime folder others may enter is not used.
    const std::string dir = qgetenv("XDG_RUNTIME_DIR").toStdString();
    ::chmod(dir.c_str(), 0755);
    EXPECT_TRUE(Platform::LocalSocket::runtimePath("x.sock", &error).empty());
    EXPECT_NE(error.find("not private"), std::string::npos);
    ::chmod(dir.c_str(), 0700);
    // Anything but a stale socket at the path is left alone.
    QFile plain(QString::fromStdString(dir + "/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    Platform::LocalSocket::Listener other;
    EXPECT_FALSE(other.listen(dir + "/plain", &error));
    EXPECT_TRUE(QFile::exists(plain.fileName()));
}
