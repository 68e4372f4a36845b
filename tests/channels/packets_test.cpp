// Packets, packet queues and cutting a byte stream back into packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "channels/ChannelLog.h"
#include "channels/DataPacket.h"
#include "channels/PacketQueue.h"
#include "channels/PacketStreamCutter.h"
#include "channels/PayloadPool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

DataPacket packetFor(std::uint32_t id, const std::string& text)
{
    DataPacket p(23, text);
    p.uId = id;
    return p;
}

}  // namespace

TEST(DataPacket, HeaderIsSixteenLittleEndianBytes)
{
    DataPacket text(3, std::string("abc"));
    EXPECT_EQ(text.bytes(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));

    DataPacket empty;
    empty.uId = 0x12345678;
    empty.uRemoteId = 50123;
    empty.uType = 0x0106;
    const Bytes wire = empty.bytes();
    EXPECT_EQ(wire, (Bytes{0x78, 0x56, 0x34, 0x12, 0xCB, 0xC3, 0, 0, 0x06, 0x01, 0, 0, 0, 0, 0, 0}));
    const DataPacket back(wire.data(), wire.size());
    EXPECT_EQ(back.uId, 0x12345678u);
    EXPECT_EQ(back.uRemoteId, 50123u);
    EXPECT_EQ(back.uType, 0x0106);
    EXPECT_EQ(back.uLen, 0u);
}

TEST(DataPacket, BufferShorterThanAnnouncedKeepsWhatIsThere)
{
    Bytes wire = DataPacket(0, std::string("hello")).bytes();
    wire.resize(wire.size() - 2);
    const DataPacket p(wire.data(), wire.size());
    EXPECT_EQ(p.payload, (Bytes{'h', 'e', 'l'}));
    EXPECT_EQ(p.uLen, 3u);
}

TEST(DataPacket, WrapAndUnwrapNestHeaders)
{
    DataPacket p(23, std::string("xyz"));
    p.uId = 100;
    p.uRemoteId = 7;
    p.wrap();
    EXPECT_EQ(p.uLen, 19u);
    p.uId = 0;
    p.wrap();
    EXPECT_EQ(p.uLen, 35u);
    p.unwrap();
    EXPECT_EQ(p.uId, 0u);
    EXPECT_EQ(p.uLen, 19u);
    p.unwrap();
    EXPECT_EQ(p.uId, 100u);
    EXPECT_EQ(p.uRemoteId, 7u);
    EXPECT_EQ(p.uType, 23);
    EXPECT_EQ(p.payload, (Bytes{'x', 'y', 'z'}));

    DataPacket shortOne(5, Bytes(15, 0xAA));
    shortOne.uId = 9;
    shortOne.uLen = 999;
    shortOne.unwrap();
    EXPECT_EQ(shortOne.uId, 9u);
    EXPECT_EQ(shortOne.uType, 5);
    EXPECT_EQ(shortOne.uLen, 15u);
}

TEST(PacketQueue, TakesByIdInOrderAndCountsBytes)
{
    PacketQueue q;
    q.push(packetFor(0, "a"));
    q.push(packetFor(10001, "b"));
    q.push(packetFor(10001, "c"));
    EXPECT_EQ(q.byteSize(), 3 * 17);
    const DataPacket taken = q.takeFirstWithId(10001);
    EXPECT_EQ(taken.payload, Bytes{'b'});
    EXPECT_EQ(q.pop(0).uId, 0u);
    EXPECT_EQ(q.pop(0).payload, Bytes{'c'});
    EXPECT_EQ(q.byteSize(), 0);
    EXPECT_EQ(q.takeFirstWithId(10001).uLen, 0u);
}

TEST(PacketQueue, CloseWakesReadersAndHoldsLaterPushesUntilReopen)
{
    PacketQueue q;
    DataPacket out;
    EXPECT_FALSE(q.tryPop(out, 0));

    std::atomic<bool> returned{false};
    std::thread reader([&] {
        DataPacket p;
        EXPECT_FALSE(q.tryPop(p, -1));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    q.close();
    reader.join();
    EXPECT_TRUE(returned);

    q.push(packetFor(1, "late"));
    EXPECT_FALSE(q.tryPop(out, 10));
    q.reopen();
    ASSERT_TRUE(q.tryPop(out, 0));
    EXPECT_EQ(out.payload, (Bytes{'l', 'a', 't', 'e'}));
}

// A reader waiting with a long timeout returns at once, empty-handed, when its wait is
// interrupted; the queue stays open and the next pop takes what is pushed.
TEST(PacketQueue, InterruptEndsAWaitInProgressOnly)
{
    PacketQueue q;
    std::promise<bool> result;
    std::thread reader([&] {
        DataPacket p;
        result.set_value(q.tryPop(p, 60000));
    });
    std::future<bool> popped = result.get_future();
    // Interrupting before the reader waits would not end its wait: keep interrupting until it
    // returns (a wait that ignores interruptions runs into the 10 s bound).
    std::future_status status = std::future_status::timeout;
    for (int i = 0; i < 1000 && status != std::future_status::ready; ++i) {
        q.interruptWaits();
        status = popped.wait_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(popped.get());
    reader.join();

    q.push(packetFor(1, "next"));
    DataPacket out;
    ASSERT_TRUE(q.tryPop(out, 1000));
    EXPECT_EQ(out.payload, (Bytes{'n', 'e', 'x', 't'}));
}

TEST(PacketStreamCutter, CutsBackToBackAndSplitPackets)
{
    Bytes stream = packetFor(1, "one").bytes();
    const Bytes second = packetFor(2, "second").bytes();
    stream.insert(stream.end(), second.begin(), second.end());

    PacketStreamCutter cutter(1024);
    // Everything but the last 20 bytes (the second header is split), then the rest.
    cutter.append(stream.data(), stream.size() - 20);
    DataPacket p;
    ASSERT_TRUE(cutter.next(p));
    EXPECT_EQ(p.uId, 1u);
    EXPECT_FALSE(cutter.next(p));
    cutter.append(stream.data() + stream.size() - 20, 20);
    ASSERT_TRUE(cutter.next(p));
    EXPECT_EQ(p.uId, 2u);
    EXPECT_EQ(p.payload.size(), 6u);
    EXPECT_FALSE(cutter.next(p));
    EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(PacketStreamCutter, PayloadReadStraightIntoThePacketMixesWithAppendedBytes)
{
    Bytes body(40000);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes big = packetFor(3, std::string(body.begin(), body.end())).bytes();
    const Bytes small = packetFor(4, "tail").bytes();

    PacketStreamCutter cutter(1 << 20);
    EXPECT_EQ(cutter.payloadMissing(), 0u);
    cutter.append(big.data(), 100);  // the header and 84 payload bytes
    EXPECT_EQ(cutter.payloadMissing(), body.size() - 84);
    // The rest in two reads into the packet itself, the second overlong (only the missing
    // bytes count), then the next packet by append.
    std::memcpy(cutter.freeSpace(), big.data() + 100, 1000);
    cutter.commit(1000);
    EXPECT_EQ(cutter.buffered(), 1100u);
    const std::size_t rest = big.size() - 1100;
    std::memcpy(cutter.freeSpace(), big.data() + 1100, rest);
    cutter.commit(rest + 50);
    EXPECT_EQ(cutter.payloadMissing(), 0u);
    cutter.append(small.data(), small.size());
    EXPECT_EQ(cutter.buffered(), big.size() + small.size());

    DataPacket p;
    ASSERT_TRUE(cutter.next(p));
    EXPECT_EQ(p.uId, 3u);
    EXPECT_EQ(p.uLen, body.size());
    EXPECT_EQ(p.payload, body);
    ASSERT_TRUE(cutter.next(p));
    EXPECT_EQ(p.payload, (Bytes{'t', 'a', 'i', 'l'}));
    EXPECT_FALSE(cutter.next(p));
    EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(PacketStreamCutter, HeaderAboveTheLimitBreaksTheStream)
{
    DataPacket big(0, Bytes(100, 1));
    const Bytes wire = big.bytes();
    PacketStreamCutter cutter(99);
    cutter.append(wire.data(), 16);  // the header alone is enough to refuse it
    DataPacket p;
    EXPECT_FALSE(cutter.next(p));
    EXPECT_TRUE(cutter.broken());
    EXPECT_EQ(cutter.announcedLength(), 100u);
    cutter.append(wire.data() + 16, wire.size() - 16);
    EXPECT_FALSE(cutter.next(p));
}

// Written packets' buffers come back for later packets: the best fit among those held, small ones
// and ones beyond the bound left to the allocator, the oldest let go when the bound is reached.
TEST(PayloadPool, HandsBackFittingBuffersWithinItsBound)
{
    while (PayloadPool::held() > 0)
        PayloadPool::take(PayloadPool::SmallestKept);

    Bytes small(1000, 1);
    PayloadPool::give(std::move(small));
    EXPECT_EQ(PayloadPool::held(), 0u);
    EXPECT_TRUE(small.empty());

    Bytes mid(64 * 1024, 2);
    Bytes large(256 * 1024, 3);
    const std::uint8_t* midBytes = mid.data();
    const std::uint8_t* largeBytes = large.data();
    PayloadPool::give(std::move(large));
    PayloadPool::give(std::move(mid));
    EXPECT_EQ(PayloadPool::held(), 320u * 1024);
    const Bytes tooBig = PayloadPool::take(300 * 1024);
    EXPECT_GE(tooBig.capacity(), 300u * 1024);
    EXPECT_EQ(PayloadPool::held(), 320u * 1024);
    Bytes fit = PayloadPool::take(20 * 1024);
    EXPECT_EQ(fit.data(), midBytes) << "the smallest buffer that fits";
    EXPECT_TRUE(fit.empty());
    fit = PayloadPool::take(100 * 1024);
    EXPECT_EQ(fit.data(), largeBytes);
    EXPECT_EQ(PayloadPool::held(), 0u);

    Bytes beyond(PayloadPool::HeldLimit + 1, 4);
    PayloadPool::give(std::move(beyond));
    EXPECT_EQ(PayloadPool::held(), 0u);
    // Six buffers, each a little larger than the one before, of which four fit: the two oldest go.
    const std::size_t piece = PayloadPool::HeldLimit / 4 - 8 * 1024;
    for (std::size_t i = 0; i < 6; ++i)
        PayloadPool::give(Bytes(piece + i * 1024, 5));
    EXPECT_EQ(PayloadPool::held(), 4 * piece + (2 + 3 + 4 + 5) * 1024);
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_EQ(PayloadPool::take(piece + i * 1024).capacity(), piece + i * 1024);
    EXPECT_EQ(PayloadPool::held(), 0u);
}

namespace {

std::vector<std::string> logLines;
int filterAsked = 0;

void keepLine(ChannelLog::Level, const char* line)
{
    logLines.emplace_back(line);
}

bool warningsAndAbove(ChannelLog::Level level)
{
    ++filterAsked;
    return level >= ChannelLog::Level::Warning;
}

}  // namespace

// The owner's filter is asked before a line is formatted: a refused level reaches no writer.
TEST(ChannelLog, LevelsTheFilterRefusesAreNotWritten)
{
    ChannelLog::setFunction(keepLine, warningsAndAbove);
    ChannelLog::write(ChannelLog::Level::Debug, "VC: debug %d", 1);
    ChannelLog::write(ChannelLog::Level::Info, "VC: info %s", "x");
    ChannelLog::write(ChannelLog::Level::Warning, "VC: warning %d", 3);
    ChannelLog::setFunction(keepLine);
    ChannelLog::write(ChannelLog::Level::Debug, "VC: debug %d", 4);
    ChannelLog::setFunction(nullptr);
    EXPECT_EQ(filterAsked, 3);
    EXPECT_EQ(logLines, (std::vector<std::string>{"VC: warning 3", "VC: debug 4"}));
}
