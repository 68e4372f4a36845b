// Packets through the desktop bridge's channel "ZENTREL": the benchmark is the server side (the
// channel transport on its root, the command channel sending and reading), tools/vdphost the
// bridge's client side, and a TCP echo server plays the client-side program vdphost relays to.
// Beside it in the same run, the same packets (header and payload, one write each) over a bare
// loopback TCP connection to the same echo server, read back and cut the same way. Round trip:
// one packet of 64 bytes; throughput: 16 packets of 1 KiB, 16 KiB and 64 KiB written and read
// back. The ratios printed at the end are times, bridge over bare TCP (2 means half its speed).
//
// A third contender takes its turn too, a plain client: the same packets through a second vdphost
// to the same echo server, written as the channel's framed PDUs and read back by the benchmark's
// own thread (no transport, no threads of ours, no queue). It shows what the stand-in's path
// itself costs; "plain client" lines print its times over bare TCP's.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "TcpEchoServer.h"
#include "channels/BridgeChannelTransport.h"
#include "channels/ChannelLog.h"
#include "channels/DataPacket.h"
#include "channels/PacketStreamCutter.h"
#include "channels/VirtualChannel.h"
#include "platform/memory/Allocator.h"
#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/FrameReader.h"
#include "platform/vchannel/HostSocket.h"

using boost::asio::ip::tcp;

namespace {

constexpr std::size_t kRoundTripBytes = 64;
constexpr int kBurst = 16;
constexpr const char* kPlainFolderVariable = "ZENTREL_BENCH_PLAIN_HOST";

// The plain client's own vdphost and its connection to it, read and written by the benchmark's thread.
struct PlainClient {
    PlainClient(const QString& folder, unsigned short echoPort)
    {
        vdphost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vdphost.start(VDPHOST_PATH, {"--folder", folder, "--port", QString::number(echoPort)});
        if (!waitForLine("listening"))
            return;
        ::setenv(kPlainFolderVariable, folder.toUtf8().constData(), 1);
        std::uint32_t error = 0;
        fd = Platform::VChannel::connectHostChannel(kPlainFolderVariable, "ZENTREL", &error,
                                                    Platform::VChannel::Carriage::Stream);
        ready = fd >= 0 && waitForLine("client link up");
    }
    ~PlainClient()
    {
        if (fd >= 0)
            ::close(fd);
        vdphost.terminate();
        if (!vdphost.waitForFinished(5000))
            vdphost.kill();
    }
    bool waitForLine(const char* start)
    {
        while (vdphost.waitForReadyRead(10000)) {
            while (vdphost.canReadLine()) {
                if (vdphost.readLine().startsWith(start))
                    return true;
            }
        }
        return false;
    }

    QProcess vdphost;
    int fd = -1;
    bool ready = false;
    Platform::VChannel::FrameReader frames{256 * 1024};
};

struct World {
    World() : plain(dir.path() + "/plain", echo.port())
    {
        const QString folder = dir.path() + "/bridge";
        vdphost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vdphost.start(VDPHOST_PATH, {"--folder", folder, "--port", QString::number(echo.port())});
        vdphost.waitForStarted(10000);
        vdphost.waitForReadyRead(10000);
        ::setenv(Platform::VChannel::BridgeFolderVariable, folder.toUtf8().constData(), 1);
        if (rdpFetcherInit() == 2) {
            command = std::make_unique<VirtualChannel>(0);
            // The announcement comes back from the echo: the whole way is up.
            DataPacket hello;
            bridgeReady = command->tryRead(hello, 10000);
        }
        boost::system::error_code error;
        bare.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), echo.port()), error);
        const int one = 1;
        ::setsockopt(bare.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bareReady = !error;
    }
    ~World()
    {
        command.reset();
        rdpProtocolDisconnect();
        vdphost.terminate();
        if (!vdphost.waitForFinished(5000))
            vdphost.kill();
    }

    QTemporaryDir dir;
    TcpEchoServer echo;
    PlainClient plain;
    QProcess vdphost;
    std::unique_ptr<VirtualChannel> command;
    bool bridgeReady = false;
    boost::asio::io_context context;
    tcp::socket bare{context};
    bool bareReady = false;
};

World* world = nullptr;

// The transport's lines without its per-read debug lines, as a program log at level info has them:
// refused before they are formatted.
bool aboveDebug(ChannelLog::Level level)
{
    return level != ChannelLog::Level::Debug;
}

void logAboveDebug(ChannelLog::Level level, const char* line)
{
    if (aboveDebug(level))
        std::fprintf(stderr, "%s\n", line);
}

// `count` packets whose wire size (header and payload) is `size`, sent through the bridge and
// read back from the command channel.
void overBridge(benchmark::State& state, std::size_t size, int count)
{
    if (!world->bridgeReady) {
        state.SkipWithError("the bridge is not up");
        return;
    }
    const std::string payload(size - DataPacket::Size, 'b');
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            world->command->sendLog(payload);
        for (int i = 0; i < count; ++i) {
            DataPacket back;
            if (!world->command->tryRead(back, 10000) || back.payload.size() != payload.size()) {
                state.SkipWithError("a packet did not come back");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * count));
}

// A packet of `size` wire bytes as the channel carries it on the stand-in's stream: PDUs of at
// most 1600 data bytes behind their header (the packet's length, the first and last flags), each
// behind its frame length.
std::vector<std::uint8_t> channelWire(std::size_t size)
{
    namespace VC = Platform::VChannel;
    DataPacket packet(1, std::string(size - DataPacket::Size, 'f'));
    const std::vector<std::uint8_t> bytes = packet.bytes();
    std::vector<std::uint8_t> wire;
    const auto put32 = [&wire](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            wire.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto total = static_cast<std::uint32_t>(bytes.size());
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t piece = std::min(VC::ChannelPduDataSize, total - done);
        put32(VC::ChannelPduHeaderSize + piece);
        put32(total);
        put32((done == 0 ? VC::ChannelFlagFirst : 0) | (done + piece == total ? VC::ChannelFlagLast : 0));
        wire.insert(wire.end(), bytes.begin() + done, bytes.begin() + done + piece);
        done += piece;
    }
    return wire;
}

// The plain client: `count` packets written to the second vdphost as the channel's PDUs, one write
// each, and read back by this thread, each joined from its PDUs into one buffer. Writes and reads
// interleave as the socket allows, so that a burst larger than the buffers never stalls on a
// full return path.
void overPlainClient(benchmark::State& state, std::size_t size, int count)
{
    namespace VC = Platform::VChannel;
    PlainClient& plain = world->plain;
    if (!plain.ready) {
        state.SkipWithError("the plain client's vdphost is not up");
        return;
    }
    const std::vector<std::uint8_t> wire = channelWire(size);
    std::vector<std::uint8_t> joined;
    joined.reserve(size);
    for (auto _ : state) {
        int written = 0;
        std::size_t offset = 0;
        for (int got = 0; got < count;) {
            pollfd events{plain.fd, static_cast<short>(POLLIN | (written < count ? POLLOUT : 0)), 0};
            if (::poll(&events, 1, 10000) != 1) {
                state.SkipWithError("a packet did not come back to the plain client");
                return;
            }
            if ((events.revents & POLLOUT) && written < count) {
                const ssize_t n =
                    ::send(plain.fd, wire.data() + offset, wire.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) {
                    state.SkipWithError("the plain client's write failed");
                    return;
                }
                offset += n > 0 ? static_cast<std::size_t>(n) : 0;
                if (offset == wire.size()) {
                    offset = 0;
                    ++written;
                }
            }
            if (!(events.revents & POLLIN))
                continue;
            if (plain.frames.fill(plain.fd) <= 0) {
                state.SkipWithError("the plain client's connection ended");
                return;
            }
            const std::uint8_t* message = nullptr;
            std::uint32_t length = 0;
            while (plain.frames.next(VC::ChannelPduHeaderSize + VC::ChannelPduDataSize, &message, &length)) {
                const std::uint32_t flags =
                    static_cast<std::uint32_t>(message[4]) | (static_cast<std::uint32_t>(message[5]) << 8);
                if (flags & VC::ChannelFlagFirst)
                    joined.clear();
                joined.insert(joined.end(), message + VC::ChannelPduHeaderSize, message + length);
                if ((flags & VC::ChannelFlagLast) && joined.size() == size)
                    ++got;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * count));
}

// The same packets over the bare connection: one write each, read back and cut.
void overTcp(benchmark::State& state, std::size_t size, int count)
{
    if (!world->bareReady) {
        state.SkipWithError("no TCP echo");
        return;
    }
    DataPacket packet(1, std::string(size - DataPacket::Size, 't'));
    const std::vector<std::uint8_t> wire = packet.bytes();
    std::vector<std::uint8_t> buffer(64 * 1024);
    PacketStreamCutter cutter;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            boost::asio::write(world->bare, boost::asio::buffer(wire));
        for (int got = 0; got < count;) {
            const std::size_t n = world->bare.read_some(boost::asio::buffer(buffer));
            cutter.append(buffer.data(), n);
            DataPacket back;
            while (cutter.next(back))
                ++got;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * count));
}

void BM_BridgeRoundTrip(benchmark::State& state)
{
    overBridge(state, kRoundTripBytes, 1);
}
void BM_TcpEchoRoundTrip(benchmark::State& state)
{
    overTcp(state, kRoundTripBytes, 1);
}
void BM_PlainClientRoundTrip(benchmark::State& state)
{
    overPlainClient(state, kRoundTripBytes, 1);
}
void BM_PlainClientThroughput(benchmark::State& state)
{
    overPlainClient(state, static_cast<std::size_t>(state.range(0)), kBurst);
}
void BM_BridgeThroughput(benchmark::State& state)
{
    overBridge(state, static_cast<std::size_t>(state.range(0)), kBurst);
}
void BM_TcpEchoThroughput(benchmark::State& state)
{
    overTcp(state, static_cast<std::size_t>(state.range(0)), kBurst);
}

// The bridge, the bare connection and the plain client take turns, size by size, so that what else the
// machine does at the time weighs on all alike.
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime();
BENCHMARK(BM_TcpEchoRoundTrip)->UseRealTime();
BENCHMARK(BM_PlainClientRoundTrip)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(1024)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(1024)->UseRealTime();
BENCHMARK(BM_PlainClientThroughput)->Arg(1024)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(16384)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(16384)->UseRealTime();
BENCHMARK(BM_PlainClientThroughput)->Arg(16384)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainClientThroughput)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Freed memory kept for reuse, as the program sets it at start-up; --default-allocator
    // leaves glibc's own thresholds.
    if (!(argc > 1 && std::string(argv[1]) == "--default-allocator"))
        Platform::Memory::keepFreedMemoryForReuse();
    ChannelLog::setFunction(logAboveDebug, aboveDebug);
    World instance;
    world = &instance;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("round trip", "BM_BridgeRoundTrip/real_time", "BM_TcpEchoRoundTrip/real_time", "bare TCP echo");
    for (const char* size : {"1024", "16384", "65536"})
        reporter.printRatio(std::string("throughput ") + size,
                            std::string("BM_BridgeThroughput/") + size + "/real_time",
                            std::string("BM_TcpEchoThroughput/") + size + "/real_time", "bare TCP echo");
    reporter.printRatio("plain client round trip", "BM_PlainClientRoundTrip/real_time", "BM_TcpEchoRoundTrip/real_time",
                        "bare TCP echo");
    for (const char* size : {"1024", "16384", "65536"})
        reporter.printRatio(std::string("plain client throughput ") + size,
                            std::string("BM_PlainClientThroughput/") + size + "/real_time",
                            std::string("BM_TcpEchoThroughput/") + size + "/real_time", "bare TCP echo");
    reporter.printRatiosLine();
    std::fflush(stdout);
    world = nullptr;
    return 0;
}
