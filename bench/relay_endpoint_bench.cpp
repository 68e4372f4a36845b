// The relay's TCP endpoint with tools/vcpeer.py --echo as the relay, beside a bare loopback TCP
// connection to the same echoing peer in the same run: packets of 64 B, 4 KiB and 64 KiB sent
// on a channel below the root and read back from it after the round trip (endpoint sender
// thread, socket writes, the peer's echo, the stream cutter, routing, the channel's read),
// against the same bytes written to and read from a plain socket. Round trip: one packet at a
// time; throughput: 64 packets in flight. The ratios printed at the end are times, endpoint
// over bare (a throughput ratio of 2 means half the bare throughput).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "channels/VCTcpVarnookServer.h"
#include "channels/VirtualChannel.h"

namespace {

constexpr int kInFlight = 64;
constexpr int kWaitMs = 10000;

void packetSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("bytes");
    for (const std::int64_t size : {64, 4096, 65536})
        b->Arg(size);
    b->UseRealTime();
}

// vcpeer.py echoing everything back, connected to `port`.
std::unique_ptr<QProcess> startEcho(quint16 port)
{
    auto peer = std::make_unique<QProcess>();
    peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->start("python3", {ZENTREL_SOURCE_DIR "/tools/vcpeer.py", "--port", QString::number(port), "--echo"});
    peer->waitForStarted(10000);
    return peer;
}

// The endpoint on a thread of its own, with a root of its own and a channel below it.
struct Endpoint {
    Endpoint()
    {
        thread.start();
        QMetaObject::invokeMethod(
            &helper, [this] { server = new VCTcpVarnookServer(0, root.get()); }, Qt::BlockingQueuedConnection);
        peer = startEcho(server->serverPort());
        while (server->connectionCount() == 0)
            QThread::msleep(5);
    }
    ~Endpoint()
    {
        channel.reset();
        QMetaObject::invokeMethod(
            &helper,
            [this] {
                server->stop();
                delete server;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        peer->waitForFinished(5000);
    }

    std::unique_ptr<VirtualChannel> root = VirtualChannel::createRoot();
    std::unique_ptr<VirtualChannel> channel = std::make_unique<VirtualChannel>(10001, root.get());
    QThread thread;
    // Lives on `thread`, so that the endpoint is created and run there.
    struct Helper : QObject {
    } helper;
    VCTcpVarnookServer* server = nullptr;
    std::unique_ptr<QProcess> peer;

    // The helper moves before anything runs on it.
    bool moved = (helper.moveToThread(&thread), true);
};

// A plain loopback connection to the same echoing peer.
struct Bare {
    Bare()
    {
        listener.listen(QHostAddress::LocalHost, 0);
        peer = startEcho(listener.serverPort());
        listener.waitForNewConnection(kWaitMs);
        socket.reset(listener.nextPendingConnection());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    ~Bare()
    {
        socket->close();
        peer->waitForFinished(5000);
    }
    void send(const QByteArray& bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    void receive(qint64 bytes)
    {
        while (bytes > 0) {
            if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(kWaitMs))
                return;
            bytes -= socket->read(bytes).size();
        }
    }

    QTcpServer listener;
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<QProcess> peer;
};

void endpointRun(benchmark::State& state, int inFlight)
{
    Endpoint endpoint;
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        for (int i = 0; i < inFlight; ++i)
            endpoint.channel->sendBytes(payload, 0);
        for (int i = 0; i < inFlight; ++i) {
            if (endpoint.channel->read(kWaitMs).payload.size() != payload.size()) {
                state.SkipWithError("a packet did not come back");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * inFlight * state.range(0));
}

void bareRun(benchmark::State& state, int inFlight)
{
    Bare bare;
    // The same bytes as the endpoint's packet: its header and payload.
    const QByteArray packet(static_cast<int>(16 + state.range(0)), 0x5A);
    for (auto _ : state) {
        for (int i = 0; i < inFlight; ++i)
            bare.send(packet);
        bare.receive(static_cast<qint64>(inFlight) * packet.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * inFlight * state.range(0));
}

void BM_EndpointRoundTrip(benchmark::State& state)
{
    endpointRun(state, 1);
}
void BM_BareRoundTrip(benchmark::State& state)
{
    bareRun(state, 1);
}
void BM_EndpointThroughput(benchmark::State& state)
{
    endpointRun(state, kInFlight);
}
void BM_BareThroughput(benchmark::State& state)
{
    bareRun(state, kInFlight);
}

BENCHMARK(BM_EndpointRoundTrip)->Apply(packetSizes);
BENCHMARK(BM_BareRoundTrip)->Apply(packetSizes);
BENCHMARK(BM_EndpointThroughput)->Apply(packetSizes);
BENCHMARK(BM_BareThroughput)->Apply(packetSizes);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"64", "4096", "65536"}) {
        const std::string arg = std::string("/bytes:") + size + "/real_time";
        reporter.printRatio(std::string("round trip at ") + size + " B", "BM_EndpointRoundTrip" + arg,
                            "BM_BareRoundTrip" + arg, "bare loopback TCP");
        reporter.printRatio(std::string("time for 64 packets at ") + size + " B", "BM_EndpointThroughput" + arg,
                            "BM_BareThroughput" + arg, "bare loopback TCP");
    }
    return 0;
}
