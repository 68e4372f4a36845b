// How packets cross the transports: their bytes as an independent reader sees them, the
// writers of the TCP link and the Citrix channel, the reader of chunked (PDU) channels, and the
// command-line tool that packs and cuts them.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstring>
#include <thread>

#include "TestEnv.h"
#include "channels/DataPacket.h"
#include "channels/PacketStreamWriter.h"
#include "channels/PduStreamReader.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Multiplying by 7, which shares no factor with 256, runs through all 256 byte values before
// repeating, so a byte lost or doubled in transit shifts what follows and a comparison with the
// original fails.
Bytes pattern(std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

// What python3's struct reader makes of the bytes.
std::string readWithPython(const Bytes& bytes, int levels)
{
    const QString file =
        TestEnv::writeFile(TestEnv::root() + "/wire.bin",
                           QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    QByteArray out;
    QByteArray err;
    const int rc = TestEnv::run(
        "python3", {TEST_SOURCE_DIR "/packet_reader.py", "--levels", QString::number(levels), file}, &out, 60000, &err);
    // A non-fatal check, because gtest's ASSERT macros can't be used in a function that returns a
    // value; after a failed run the caller still compares whatever was printed.
    EXPECT_EQ(rc, 0) << err.toStdString();
    return out.toStdString();
}

// Everything a root sends, as it crosses a transport.
Bytes wireOf(VirtualChannel& root)
{
    Bytes wire;
    DataPacket out;
    // What the root hands out already holds the wire form in its payload, header included, so the
    // payload alone is gathered. Draining the queue also means that a second call sees only what
    // was sent since the first.
    while (root.popOutgoing(out, false, 0))
        wire.insert(wire.end(), out.payload.begin(), out.payload.end());
    return wire;
}

// An output that records each write offered and takes at most `takes` bytes of it (the next
// entry of the list per write, the last one repeating); waitWritten answers `drains`.
class RecordingOutput : public PacketStreamOutput {
public:
    // The list needs at least one entry, since write looks up its limit there.
    RecordingOutput(std::vector<long> takes, bool drains = true) : takes(std::move(takes)), drains(drains) {}

    long write(const std::uint8_t* data, std::size_t size) override
    {
        // Recorded before the limit is looked up, so the count less one is this write's index.
        // With {6000, -1} the first write takes 6000 bytes at most, and the second and later ones
        // take everything.
        offered.push_back(size);
        const long limit = takes[std::min(offered.size() - 1, takes.size() - 1)];
        // A negative limit means no limit, while 0 takes nothing and plays a full channel.
        const std::size_t n = limit < 0 ? size : std::min(size, static_cast<std::size_t>(limit));
        written.insert(written.end(), data, data + n);
        return static_cast<long>(n);
    }
    // Doesn't wait: it notes the timeout asked for, so that a test can check it, and gives the
    // fixed answer.
    bool waitWritten(int timeoutMs) override
    {
        waits.push_back(timeoutMs);
        return drains;
    }

    std::vector<long> takes;
    bool drains;
    std::vector<std::size_t> offered;
    std::vector<int> waits;
    Bytes written;
};

}  // namespace

TEST(PacketBytes, AnIndependentReaderSeesTheHeadersAsLaidDown)
{
    auto root = VirtualChannel::createRoot();
    VirtualChannel command(0, root.get());
    DataPacket abc(VC_STATE_CONNECTED, std::string("abc"));
    command.send(abc);
    const Bytes single = wireOf(*root);
    EXPECT_EQ(single.size(), 19u);
    EXPECT_EQ(readWithPython(single, 1), "id=0 remote=0 type=3 reserved=0 len=3 payload=616263\n");

    // Two levels below the root: the upper channel's header outside, the lower one's inside.
    VirtualChannel sync(100, &command);
    DataPacket request(23, std::string("xy"));
    request.uRemoteId = 42;
    sync.send(request);
    // Each len counts all that lies inside its header: 2 bytes of text below, and 16 + 2 = 18
    // above. The remote id and the type are the same at both levels; only the id differs.
    EXPECT_EQ(readWithPython(wireOf(*root), 2),
              "id=0 remote=42 type=23 reserved=0 len=18 payload=...\n"
              "  id=100 remote=42 type=23 reserved=0 len=2 payload=7879\n");
}

TEST(PacketStreamWriter, ChannelWritesAreAtMost4096BytesEachWhereThePreviousEnded)
{
    const Bytes data = pattern(10000);
    struct Case {
        const char* name;
        std::vector<long> takes;  // per write; -1 everything offered
        std::vector<std::size_t> offered;
    };
    // With 3000 taken per write, the offers start at 0, 3000, 6000 and 9000, leaving 4000 and then
    // 1000 bytes, both under the 4096 cap. In the last case the second write takes nothing, so the
    // same 4096 bytes are offered again before the final 1808.
    const Case cases[] = {
        {"takes all", {-1}, {4096, 4096, 1808}},
        {"takes 3000 at most", {3000}, {4096, 4096, 4000, 1000}},
        {"full once, then all", {-1, 0, -1}, {4096, 4096, 4096, 1808}},
    };
    for (const Case& c : cases) {
        RecordingOutput out(c.takes);
        EXPECT_TRUE(PacketStreamWriter::writeInChunks(out, data.data(), data.size())) << c.name;
        EXPECT_EQ(out.offered, c.offered) << c.name;
        EXPECT_EQ(out.written, data) << c.name;
    }
    // A channel that fails stops the writing.
    struct Broken : RecordingOutput {
        using RecordingOutput::RecordingOutput;
        long write(const std::uint8_t* d, std::size_t s) override
        {
            // The second write fails before it reaches the base class and is not recorded, so
            // offered stays at one entry.
            return offered.size() == 1 ? -1 : RecordingOutput::write(d, s);
        }
    } broken({-1});
    EXPECT_FALSE(PacketStreamWriter::writeInChunks(broken, data.data(), data.size()));
    EXPECT_EQ(broken.offered.size(), 1u);
}

TEST(PacketStreamWriter, ChannelWritesOverASocketToAReaderTakingOneByteAtATime)
{
    const Bytes data = pattern(300 * 1024);
    auto ends = Platform::LocalSocket::connectedPair();
    struct SocketOutput : PacketStreamOutput {
        explicit SocketOutput(Platform::LocalSocket::Connection& c) : connection(c) {}
        long write(const std::uint8_t* d, std::size_t s) override
        {
            // Keeps the largest size asked for, not the size the socket took, as the cap applies
            // to what is offered.
            largest = std::max(largest, s);
            return connection.writeSome(d, s, true);
        }
        bool waitWritten(int) override { return true; }
        Platform::LocalSocket::Connection& connection;
        std::size_t largest = 0;
    } out(ends.first);

    Bytes received;
    std::thread reader([&] {
        std::uint8_t byte;
        // One byte per read keeps the socket's buffer filling up, so the writer has to cope with
        // partial writes. Anything but one byte read ends the loop.
        while (received.size() < data.size() && ends.second.readSome(&byte, 1) == 1)
            received.push_back(byte);
    });
    // Must not be a fatal check: returning before the join would destroy a running thread and end
    // the program. The received bytes are compared only after the join, when the reader no longer
    // touches them.
    EXPECT_TRUE(PacketStreamWriter::writeInChunks(out, data.data(), data.size()));
    reader.join();
    EXPECT_EQ(out.largest, 4096u);
    EXPECT_EQ(received, data);
}

TEST(PacketStreamWriter, TcpWritesThePacketWholeAndWaitsForItToDrain)
{
    const Bytes data = pattern(10000);
    RecordingOutput whole({-1});
    EXPECT_TRUE(PacketStreamWriter::writeWhole(whole, data.data(), data.size()));
    EXPECT_EQ(whole.offered, std::vector<std::size_t>{10000});
    ASSERT_EQ(whole.waits.size(), 1u);
    // The bounds leave up to a second for time already spent out of 30 seconds.
    EXPECT_GT(whole.waits[0], 29000);
    EXPECT_LE(whole.waits[0], 30000);

    // A stream that takes part at first gets the rest once it has drained.
    RecordingOutput part({6000, -1});
    EXPECT_TRUE(PacketStreamWriter::writeWhole(part, data.data(), data.size()));
    EXPECT_EQ(part.offered, (std::vector<std::size_t>{10000, 4000}));
    EXPECT_EQ(part.written, data);

    // Every byte is accepted here but the output never drains, and that alone makes the write
    // fail.
    RecordingOutput stuck({-1}, false);
    EXPECT_FALSE(PacketStreamWriter::writeWhole(stuck, data.data(), data.size()));
}

TEST(PduStreamReader, TakesWhatEachChunkCarriesUntilTheLastWhereverTheWritesWereSplit)
{
    QByteArray reads;
    QByteArray err;
    ASSERT_EQ(TestEnv::run("python3", {TEST_SOURCE_DIR "/pdu_writer.py"}, &reads, 120000, &err), 0)
        << err.toStdString();

    Bytes big(3000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i % 251);
    // Between them these cover a packet that fits in one chunk, one of 3016 bytes that needs
    // several, and one that is a header alone.
    std::vector<DataPacket> expected{DataPacket(3, std::string("abc")), DataPacket(23, big), DataPacket(0, Bytes{})};
    expected[1].uId = 100;
    expected[1].uRemoteId = 7;
    expected[2].uId = 10001;

    const auto* at = reinterpret_cast<const std::uint8_t*>(reads.constData());
    const auto* end = at + reads.size();
    int cases = 0;
    while (at < end) {
        // A new reader for each case, so that nothing left from one can complete a packet in the
        // next.
        PduStreamReader reader;
        std::vector<DataPacket> got;
        for (;;) {
            // Each read is preceded by its size in four bytes, and 0xFFFFFFFF in that place ends
            // the case. The size is copied out because it may lie at an unaligned address.
            std::uint32_t size;
            std::memcpy(&size, at, 4);
            at += 4;
            if (size == 0xFFFFFFFF)
                break;
            // Packets are asked for only once a read completes a chunk sequence; several may then
            // be ready.
            if (reader.addRead(at, size)) {
                DataPacket p;
                while (reader.next(p))
                    got.push_back(p);
            }
            at += size;
        }
        // Fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), expected.size()) << "case " << cases;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes(), expected[i].bytes()) << "case " << cases << " packet " << i;
            EXPECT_EQ(got[i].uLen, got[i].payload.size());
        }
        EXPECT_EQ(reader.buffered(), 0u) << "case " << cases;
        ++cases;
    }
    // The three packets take 19, 3016 and 16 bytes on the wire; with one more that makes 3052
    // cases.
    EXPECT_EQ(cases, 19 + 3016 + 16 + 1);
}

TEST(PduStreamReader, AChunkGivesTheBytesReadNeverWhatItsHeaderClaims)
{
    const Bytes packet = DataPacket(23, pattern(2000)).bytes();
    // The length written in the header is independent of the number of bytes that follow, which
    // lets a chunk lie about its size.
    const auto chunk = [](std::uint32_t length, std::uint32_t flags, const std::uint8_t* data, std::size_t size) {
        Bytes read(8);
        std::memcpy(read.data(), &length, 4);
        std::memcpy(read.data() + 4, &flags, 4);
        read.insert(read.end(), data, data + size);
        return read;
    };
    PduStreamReader reader;
    // The header claims far more than the read holds; then a read longer than a chunk can be.
    const Bytes first = chunk(0xFFFFFFFF, PduStreamReader::FlagFirst, packet.data(), 100);
    EXPECT_FALSE(reader.addRead(first.data(), first.size()));
    EXPECT_EQ(reader.buffered(), 100u);
    // Carries 1916 bytes while claiming 5. The reader keeps 1600 of them, so 100 + 1600 = 1700 are
    // buffered, and the last chunk resumes at offset 1700 with the remaining 316.
    const Bytes second = chunk(5, 0, packet.data() + 100, packet.size() - 100);
    EXPECT_FALSE(reader.addRead(second.data(), second.size()));
    EXPECT_EQ(reader.buffered(), 1700u);
    const Bytes last = chunk(5, PduStreamReader::FlagLast, packet.data() + 1700, packet.size() - 1700);
    EXPECT_TRUE(reader.addRead(last.data(), last.size()));
    DataPacket out;
    ASSERT_TRUE(reader.next(out));
    EXPECT_EQ(out.bytes(), packet);
    EXPECT_FALSE(reader.next(out));

    // A packet header above the limit breaks the stream at its first chunk, and nothing after
    // it is kept.
    PduStreamReader limited(1000);
    // The packet's own header announces 2000 payload bytes, twice the limit of 1000, and is
    // refused although only 1600 bytes have arrived.
    const Bytes oversized = chunk(2016, PduStreamReader::FlagFirst, packet.data(), 1600);
    limited.addRead(oversized.data(), oversized.size());
    EXPECT_TRUE(limited.broken());
    EXPECT_EQ(limited.announcedLength(), 2000u);
    EXPECT_EQ(limited.buffered(), 0u);
}

TEST(Vctool, PacksAndCutsPackets)
{
    const QString vctool = QStringLiteral(ZENTREL_BINARY_DIR "/tools/vctool");
    struct Case {
        const char* pipeline;
        int exitCode;
        const char* out;
    };
    // The failing cases are a type above 65535, a 6-byte payload against a limit of 5, and a
    // 19-byte packet cut to 18. Each must leave standard output empty.
    const Case cases[] = {
        {"$V pack --id 0 --type 3 abc | $V cut", 0, "id=0 remote=0 type=3 len=3 \"abc\"\n"},
        {"{ $V pack --id 10001 --remote 0x10 --type 23 'a\"b'; $V pack; } | $V cut", 0,
         "id=10001 remote=16 type=23 len=3 \"a\\\"b\"\nid=0 remote=0 type=0 len=0 \"\"\n"},
        {"$V pack --type 70000 x", 2, ""},
        {"$V pack --id 1 abcdef | $V cut --max 5", 1, ""},
        {"$V pack abc | head -c 18 | $V cut", 1, ""},
    };
    for (const Case& c : cases) {
        QByteArray out;
        QByteArray err;
        // With pipefail a failure in any stage gives the pipeline a non-zero exit code, not just
        // one in the last stage.
        const QString script = "V=" + vctool + "; set -o pipefail; " + c.pipeline;
        EXPECT_EQ(TestEnv::run("bash", {"-c", script}, &out, 30000, &err), c.exitCode) << c.pipeline;
        EXPECT_EQ(out.toStdString(), c.out) << c.pipeline << "\n" << err.toStdString();
    }
}
