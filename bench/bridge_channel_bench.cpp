// Packets through the desktop bridge's channel "ZENTREL": the benchmark is the server side (the
// channel transport on its root, the command channel sending and reading), tools/vdphost the
// bridge's client side, and a TCP echo server plays the client-side program vdphost relays to.
// Beside it in the same run, the same packets (header and payload, one write each) over a bare
// loopback TCP connection to the same echo server, read back and cut the same way. Round trip:
// one packet of 64 bytes; throughput: 16 packets of 1 KiB, 16 KiB and 64 KiB written and read
// back. The ratios printed at the end are times, bridge over bare TCP (2 means half its speed).
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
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

using boost::asio::ip::tcp;

namespace {

constexpr std::size_t kRoundTripBytes = 64;
constexpr int kBurst = 16;

struct World {
    World()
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
void BM_BridgeThroughput(benchmark::State& state)
{
    overBridge(state, static_cast<std::size_t>(state.range(0)), kBurst);
}
void BM_TcpEchoThroughput(benchmark::State& state)
{
    overTcp(state, static_cast<std::size_t>(state.range(0)), kBurst);
}

// The bridge and the bare connection take turns, size by size, so that what else the machine
// does at the time weighs on both alike.
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime();
BENCHMARK(BM_TcpEchoRoundTrip)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(1024)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(1024)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(16384)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(16384)->UseRealTime();
BENCHMARK(BM_BridgeThroughput)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->Arg(65536)->UseRealTime();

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
    reporter.printRatiosLine();
    std::fflush(stdout);
    world = nullptr;
    return 0;
}
