// The channel tree (routing, parking, state packets) and a root carried over a local socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestEnv.h"
#include "base/Settings.h"
#include "channels/ChannelsStartup.h"
#include "channels/DataPacketMetaType.h"
#include "channels/LocalSocketTransport.h"
#include "channels/PacketStreamCutter.h"
#include "channels/VCMessageType.h"
#include "channels/VCTcpVarnookServer.h"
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

// Packets routed together: each channel gets its own in order, and every reader waiting on a
// channel that got several is woken, not only the first.
TEST(VirtualChannel, PacketsReceivedTogetherWakeEveryWaitingReader)
{
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    VirtualChannel shared(7, root.get());
    VirtualChannel single(8, root.get());
    std::atomic<int> served{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            DataPacket got;
            if (shared.tryRead(got, 10000) && got.payload.size() == 1)
                ++served;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<DataPacket> packets;
    for (const char* text : {"a", "first", "b", "second", "c"})
        packets.push_back(fromPeer(std::strlen(text) == 1 ? 7 : 8, VC_TYPE_DATA, text));
    const auto before = std::chrono::steady_clock::now();
    root->receiveAll(packets);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(served, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(text(single.read(0)), "first");
    EXPECT_EQ(text(single.read(0)), "second");
}

// Packets for a channel that is not there wait in the receiving channel up to its parking
// limit; beyond it the oldest go, with one log line for the whole flood.
TEST(VirtualChannel, ParkedPacketsStayWithinTheLimitDroppingTheOldest)
{
    setUpChannelsForQt();
    LogCapture log;
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    constexpr std::size_t kPacket = DataPacket::Size + 100;
    root->setParkingLimit(8 * kPacket + 50);
    for (int i = 0; i < 20; ++i) {
        DataPacket p(23, Bytes(100, static_cast<std::uint8_t>(i)));
        p.uId = 10005;
        root->receive(p);
        EXPECT_LE(root->parkedSize(), 8 * kPacket + 50);
    }
    EXPECT_EQ(root->parkedSize(), 8 * kPacket);
    // A packet larger than the whole limit is not kept, and costs no older one its place.
    DataPacket huge(23, Bytes(2000, 0xEE));
    huge.uId = 10005;
    root->receive(huge);
    EXPECT_EQ(root->parkedSize(), 8 * kPacket);

    VirtualChannel late(10005, root.get());
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ(late.read(0).payload, Bytes(100, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(late.read(0).uLen, 0u);
    EXPECT_EQ(root->parkedSize(), 0u);
    EXPECT_EQ(log.lines("VC: VirtualChannel 65535: packets for channels not opened exceed").size(), 1u);
}

// Nobody reads the root's own queue: packets addressed to the root itself, whatever their type
// (a peer's data, the error a transport's failed write hands it), share the bound of the
// packets for channels not opened, with one log line for the whole flood.
TEST(VirtualChannel, PacketsForTheRootItselfStayWithinTheParkingLimit)
{
    setUpChannelsForQt();
    LogCapture log;
    auto root = VirtualChannel::createRoot();
    root->setConnected(true);
    constexpr std::size_t kPacket = DataPacket::Size + 100;
    constexpr std::size_t kLimit = 8 * kPacket + 50;
    root->setParkingLimit(kLimit);
    const struct {
        std::uint32_t id;
        std::uint16_t type;
    } flood[] = {
        {VirtualChannel::RootId, VC_TYPE_DATA},
        {VirtualChannel::RootId, VC_TYPE_ERROR},
        {VirtualChannel::RootId, 23},
        {10005, 23},
    };
    for (int i = 0; i < 40; ++i) {
        const auto& c = flood[i % 4];
        DataPacket p(c.type, Bytes(100, static_cast<std::uint8_t>(i)));
        p.uId = c.id;
        root->receive(p);
        EXPECT_LE(root->parkedSize(), kLimit);
        EXPECT_LE(std::size_t(root->incomingSize()), kLimit);
    }
    EXPECT_EQ(root->parkedSize(), 8 * kPacket);
    // The newest of them are kept: the two for 10005 among the last eight.
    VirtualChannel late(10005, root.get());
    EXPECT_EQ(late.read(0).payload, Bytes(100, 35));
    EXPECT_EQ(late.read(0).payload, Bytes(100, 39));
    EXPECT_EQ(root->parkedSize(), 6 * kPacket);
    EXPECT_EQ(log.lines("VC: VirtualChannel 65535: packets for channels not opened exceed").size(), 1u);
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

TEST(VirtualChannel, WriterSideWaitsWithoutLimitOnlyWhenAskedTo)
{
    auto root = VirtualChannel::createRoot();
    VirtualChannel channel(0, root.get());
    DataPacket out;
    EXPECT_FALSE(root->popOutgoing(out, false, 0));
    std::atomic<bool> taken{false};
    std::thread writer([&] {
        DataPacket p;
        EXPECT_TRUE(root->popOutgoing(p, true, 0));
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(taken);
    channel.sendText("go");
    writer.join();
    EXPECT_TRUE(taken);
}

// Queued signals copy their arguments through the meta-type system.
TEST(DataPacket, TravelsAsTheQtMetaTypeDataPacket)
{
    registerDataPacketMetaType();
    const int type = QMetaType::type("DataPacket");
    ASSERT_NE(type, QMetaType::UnknownType);
    EXPECT_EQ(type, qMetaTypeId<DataPacket>());
    DataPacket packet(23, std::string("copy me"));
    packet.uId = 100;
    packet.uRemoteId = 9;
    void* copy = QMetaType::create(type, &packet);
    const DataPacket& back = *static_cast<DataPacket*>(copy);
    EXPECT_EQ(back.bytes(), packet.bytes());
    QMetaType::destroy(type, copy);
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

// A packet larger than the socket holds leaves its rest behind wherever the socket stopped: a
// lent payload copied from there (while the peer reads on), a handed-over one taken as it is.
// Either way the peer gets the header and every payload byte once, in order.
TEST(LocalSocketTransport, APacketTheSocketTakesInPartCrossesWhole)
{
    auto root = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport link(*root, std::move(ends.first));
    VirtualChannel channel(10001, root.get());
    link.start();

    PacketStreamCutter cutter(LocalSocketTransport::DefaultMaxPacketSize);
    std::vector<std::uint8_t> chunk(64 * 1024);
    const Platform::LocalSocket::Wakeup unused;
    // The default packet when the bytes stop coming (a packet announcing more than was sent).
    const auto nextPacket = [&] {
        DataPacket packet;
        while (!cutter.next(packet)) {
            if (ends.second.waitReadable(unused, 5000) != Platform::LocalSocket::Connection::Readiness::Readable)
                return DataPacket();
            const ssize_t n = ends.second.readSome(chunk.data(), chunk.size());
            if (n <= 0)
                break;
            cutter.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return packet;
    };
    for (const bool handOver : {false, true}) {
        Bytes body(4 * 1024 * 1024 + 5);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<std::uint8_t>((i * 31 + handOver) % 251);
        auto reading = std::async(std::launch::async, nextPacket);
        if (handOver) {
            DataPacket packet(VC_TYPE_DATA, body);
            packet.uRemoteId = 7;
            channel.send(packet);
        } else {
            channel.sendBytes(body, VC_TYPE_DATA);
        }
        const DataPacket got = reading.get();
        EXPECT_EQ(got.uId, 10001u) << handOver;
        EXPECT_EQ(got.uRemoteId, handOver ? 7u : 0u);
        EXPECT_EQ(got.uLen, body.size());
        EXPECT_TRUE(got.payload == body) << handOver;
    }
    EXPECT_EQ(cutter.buffered(), 0u);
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

// A packet larger than the other side takes is refused by its sender, whatever the depth of
// its channel, and the sender is told; it never reaches the wire, where the peer would drop the
// link and every channel on it. The refusing channel and the others go on, both ways.
TEST(LocalSocketTransport, APacketAboveTheLimitIsRefusedByItsSenderAndTheLinkStays)
{
    setUpChannelsForQt();
    const QString cwd = TestEnv::makeDir("cwd");
    QSettings ini(cwd + "/zentrel.ini", QSettings::IniFormat);
    ini.setValue("channels/maxPacketSize", 1000);
    ini.sync();
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    auto rootA = VirtualChannel::createRoot();
    auto rootB = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    std::atomic<int> lost{0};
    LocalSocketTransport a(*rootA, std::move(ends.first), [&] { ++lost; });
    LocalSocketTransport b(*rootB, std::move(ends.second), [&] { ++lost; });
    QDir::setCurrent(oldCwd);
    EXPECT_EQ(rootA->maxPacketSize(), 1000u);
    a.start();
    b.start();
    VirtualChannel padA(10001, rootA.get());
    VirtualChannel padB(10001, rootB.get());
    // A channel two levels below the root: its packets reach the peer's pad channel in its header.
    VirtualChannel innerA(3, &padA);
    VirtualChannel commandA(0, rootA.get());
    VirtualChannel commandB(0, rootB.get());

    LogCapture log;
    const struct {
        const char* name;
        VirtualChannel& from;
        std::size_t largest;  // the largest payload that goes: a deeper channel's header counts
        bool nested;
    } cases[] = {
        {"below the root", padA, 1000, false},
        {"two levels below the root", innerA, 1000 - DataPacket::Size, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.from.sendBytes(Bytes(c.largest + 1, 0xAB), VC_TYPE_DATA));
        DataPacket image(VC_TYPE_DATA, Bytes(c.largest + 1, 0xAB));
        EXPECT_FALSE(c.from.send(image));
        EXPECT_TRUE(c.from.sendBytes(Bytes(c.largest, 0xCD), VC_TYPE_DATA));
        // The first packet to arrive is the one that fits.
        DataPacket arrived = padB.read(5000);
        if (c.nested) {
            arrived.unwrap();
            EXPECT_EQ(arrived.uId, 3u);
        }
        EXPECT_EQ(arrived.uType, VC_TYPE_DATA);
        EXPECT_EQ(arrived.payload, Bytes(c.largest, 0xCD));
    }
    EXPECT_TRUE(commandA.sendText("to B"));
    EXPECT_EQ(text(commandB.read(5000)), "to B");
    EXPECT_TRUE(commandB.sendText("to A"));
    EXPECT_EQ(text(commandA.read(5000)), "to A");
    EXPECT_TRUE(a.isLinked());
    EXPECT_TRUE(b.isLinked());
    EXPECT_EQ(lost, 0);

    const auto refused = log.lines("VC: VirtualChannel ");
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "VC: VirtualChannel 10001: packet of type 0 with 1001 bytes is above the limit of 1000 "
                           "bytes and is not sent",
                           "VC: VirtualChannel 10001: packet of type 0 with 1001 bytes is above the limit of 1000 "
                           "bytes and is not sent",
                           "VC: VirtualChannel 3: packet of type 0 with 1001 bytes is above the limit of 1000 bytes "
                           "and is not sent",
                           "VC: VirtualChannel 3: packet of type 0 with 1001 bytes is above the limit of 1000 bytes "
                           "and is not sent",
                       }));
    a.stop();
    b.stop();
}

namespace {

long residentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// A peer that floods packets for a channel that never opens: what parks stays within the
// configured bound, so the process does not grow; the newest packets are still there when the
// channel comes after all.
TEST(LocalSocketTransport, AFloodForAChannelThatNeverOpensKeepsMemoryFlat)
{
    const QString cwd = TestEnv::makeDir("cwd");
    QSettings ini(cwd + "/zentrel.ini", QSettings::IniFormat);
    ini.setValue("channels/maxParkedBytes", 1024 * 1024);
    ini.sync();
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    auto root = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport link(*root, std::move(ends.second));
    QDir::setCurrent(oldCwd);
    link.start();
    VirtualChannel marks(100, root.get());

    // The peer's bytes, written straight to the socket: 2048 packets of 64 KiB, 128 MiB in all.
    constexpr int kPackets = 2048;
    DataPacket packet(23, Bytes(64 * 1024, 0x33));
    packet.uId = 10005;
    const long before = residentBytes();
    for (int i = 0; i < kPackets; ++i) {
        std::memcpy(packet.payload.data(), &i, sizeof i);
        const Bytes wire = packet.bytes();
        ASSERT_TRUE(ends.first.writeAll(wire.data(), wire.size()));
    }
    // Everything before it has been routed once the marker arrives.
    const Bytes marker = fromPeer(100, 23, "done").bytes();
    ASSERT_TRUE(ends.first.writeAll(marker.data(), marker.size()));
    EXPECT_EQ(text(marks.read(60000)), "done");
    EXPECT_LE(root->parkedSize(), 1024u * 1024u);
    EXPECT_LT(residentBytes() - before, 48l * 1024 * 1024);

    VirtualChannel late(10005, root.get());
    std::vector<int> got;
    for (DataPacket p = late.read(0); !p.payload.empty(); p = late.read(0)) {
        int i;
        std::memcpy(&i, p.payload.data(), sizeof i);
        got.push_back(i);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kPackets - 1);
    for (std::size_t k = 1; k < got.size(); ++k)
        EXPECT_EQ(got[k], got[k - 1] + 1);
    link.stop();
}

// A reader waiting for its channel reads the link itself (it takes the read turn) instead of
// waiting for the transport's thread to wake it. What it reads for other channels reaches them
// whole and in order however the stream is cut, a packet for a channel that does not exist yet
// is parked, and when the peer goes away the owner hears of it on the transport's own thread,
// never on a channel's reader.
TEST(LocalSocketTransport, WaitingReadersReadTheLinkThemselvesAndRouteForEachOther)
{
    auto root = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    std::promise<std::thread::id> lostOn;
    LocalSocketTransport link(*root, std::move(ends.first), [&] { lostOn.set_value(std::this_thread::get_id()); });
    link.start();
    VirtualChannel first(10001, root.get());
    VirtualChannel second(10002, root.get());

    constexpr int kPackets = 400;
    auto body = [](char tag, int i) {
        return std::string(1, tag) + std::to_string(i) + std::string(static_cast<std::size_t>(i * 37 % 3000), tag);
    };
    auto collect = [&](VirtualChannel& channel, std::thread::id* readerId) {
        if (readerId)
            *readerId = std::this_thread::get_id();
        std::vector<std::string> got;
        while (got.size() < kPackets) {
            const DataPacket p = channel.read(20000);
            if (p.uType != VC_TYPE_DATA || p.payload.empty())
                break;
            got.push_back(text(p));
        }
        return got;
    };
    std::thread::id firstReader;
    auto firstGot = std::async(std::launch::async, collect, std::ref(first), &firstReader);
    // On an idle link the first reader asks the transport's thread for the turn and gets it.
    ASSERT_TRUE(TestEnv::waitFor([&] { return link.readerTurnsTaken() >= 1; }, 10000));
    auto secondGot = std::async(std::launch::async, collect, std::ref(second), nullptr);

    Bytes stream;
    for (int i = 0; i < kPackets; ++i) {
        for (const DataPacket& p :
             {fromPeer(10001, VC_TYPE_DATA, body('a', i)), fromPeer(10002, VC_TYPE_DATA, body('b', i))}) {
            const Bytes b = p.bytes();
            stream.insert(stream.end(), b.begin(), b.end());
        }
        if (i == kPackets / 2) {
            const Bytes b = fromPeer(10003, 23, "parked").bytes();
            stream.insert(stream.end(), b.begin(), b.end());
        }
    }
    // Cut at odd places (headers split too), with pauses so that the readers come and go.
    std::size_t at = 0;
    for (int piece = 0; at < stream.size(); ++piece) {
        const std::size_t size = std::min<std::size_t>(stream.size() - at, 1 + (piece * 7919) % 5000);
        ASSERT_TRUE(ends.second.writeAll(stream.data() + at, size));
        at += size;
        if (piece % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<std::string> a = firstGot.get();
    const std::vector<std::string> b = secondGot.get();
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kPackets));
    ASSERT_EQ(b.size(), static_cast<std::size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) {
        ASSERT_EQ(a[static_cast<std::size_t>(i)], body('a', i)) << i;
        ASSERT_EQ(b[static_cast<std::size_t>(i)], body('b', i)) << i;
    }
    VirtualChannel late(10003, root.get());
    EXPECT_EQ(text(late.read(0)), "parked");

    // The peer goes away while a reader holds the turn.
    const std::uint64_t turns = link.readerTurnsTaken();
    std::thread::id lastReader;
    auto last = std::async(std::launch::async, [&] {
        lastReader = std::this_thread::get_id();
        return first.read(20000);
    });
    ASSERT_TRUE(TestEnv::waitFor([&] { return link.readerTurnsTaken() > turns; }, 10000));
    ends.second = Platform::LocalSocket::Connection();
    EXPECT_EQ(last.get().uType, VC_STATE_DISCONNECTED);
    auto lost = lostOn.get_future();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::thread::id callbackThread = lost.get();
    EXPECT_NE(callbackThread, lastReader);
    EXPECT_NE(callbackThread, firstReader);
    EXPECT_FALSE(root->isConnected());
    link.stop();
}

// A reader that holds the read turn leaves it at once when its channel is terminated, when the
// transport stops (which waits for it to leave) or when its time is up; in the last case the
// link goes on carrying packets.
TEST(LocalSocketTransport, AReaderHoldingTheTurnLeavesAtOnce)
{
    enum class End { Terminate, Stop, Timeout };
    for (const End end : {End::Terminate, End::Stop, End::Timeout}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto root = VirtualChannel::createRoot();
        auto ends = Platform::LocalSocket::connectedPair();
        LocalSocketTransport link(*root, std::move(ends.first));
        link.start();
        VirtualChannel channel(10001, root.get());
        const int timeoutMs = end == End::Timeout ? 300 : -1;
        const auto started = std::chrono::steady_clock::now();
        auto reading = std::async(std::launch::async, [&] { return channel.read(timeoutMs); });
        ASSERT_TRUE(TestEnv::waitFor([&] { return link.readerTurnsTaken() >= 1; }, 10000));
        if (end == End::Terminate) {
            channel.terminate(false);
        } else if (end == End::Stop) {
            auto stopping = std::async(std::launch::async, [&] { link.stop(); });
            ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            // The transport is gone from under the reader, which now waits on its queue alone.
            EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            channel.terminate(false);
        }
        const bool left = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!left) {
            // Lets the reader end before the test does.
            channel.terminate(false);
            link.stop();
        }
        ASSERT_TRUE(left);
        const DataPacket got = reading.get();
        EXPECT_EQ(got.uType, VC_TYPE_DATA);
        EXPECT_TRUE(got.payload.empty());
        if (end == End::Timeout) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
            const Bytes b = fromPeer(10001, VC_TYPE_DATA, "still there").bytes();
            ASSERT_TRUE(ends.second.writeAll(b.data(), b.size()));
            EXPECT_EQ(text(channel.read(10000)), "still there");
        }
        link.stop();
    }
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

// A relay that has gone with a reset the endpoint has not read yet: the endpoint's next write
// fails, which ends the connection there and then (its disconnected signal comes straight back
// into the endpoint). The endpoint forgets the connection and goes on serving; it does not
// wait on itself.
TEST(VCTcpVarnookServer, AWriteToARelayThatHasGoneEndsTheConnection)
{
    const quint16 port = TestEnv::freePort();
    VCTcpVarnookServer server(port);
    QTcpSocket relay;
    relay.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(relay.waitForConnected(5000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return server.connectionCount() == 1; }));
    // Closed with a reset (no lingering), and nothing processed on the endpoint's side since.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(relay.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    relay.abort();
    QThread::msleep(100);
    server.sendData(0, QByteArray(64, 'x'));
    EXPECT_EQ(server.connectionCount(), 0);

    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(next.waitForConnected(5000));
    EXPECT_TRUE(TestEnv::waitFor([&] { return server.connectionCount() == 1; }));
}
