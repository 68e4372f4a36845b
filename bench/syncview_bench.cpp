// A synchronous sync-view request's round trip between two dispatchers joined by a local socket
// (request through channel 100, the transports and the socket to the far dispatcher's thread,
// which answers at once; the reply back to the requester), with the requester woken by the reply
// beside the same requester looking for it every 10 ms, in the same run. p50/p99 are the
// round-trip percentiles in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "RatioReporter.h"
#include "channels/LocalSocketTransport.h"
#include "channels/PayloadStreamer.h"
#include "platform/localsocket/LocalSocket.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"

namespace {

struct LinkedDispatchers {
    std::unique_ptr<VirtualChannel> rootA = VirtualChannel::createRoot();
    std::unique_ptr<VirtualChannel> rootB = VirtualChannel::createRoot();
    std::unique_ptr<LocalSocketTransport> linkA;
    std::unique_ptr<LocalSocketTransport> linkB;
    SyncViewDispatcher a{nullptr, rootA.get()};
    SyncViewDispatcher b{nullptr, rootB.get()};

    LinkedDispatchers()
    {
        auto ends = Platform::LocalSocket::connectedPair();
        linkA = std::make_unique<LocalSocketTransport>(*rootA, std::move(ends.first));
        linkB = std::make_unique<LocalSocketTransport>(*rootB, std::move(ends.second));
        // The far window's answer to a geometry request, given on the far dispatcher's thread.
        QObject::connect(
            &b, &SyncViewDispatcher::slaveEvent, &b,
            [this](DataPacket request) {
                PayloadStreamer out;
                out.stream() << qint32(10) << qint32(20) << qint32(300) << qint32(900);
                DataPacket reply(SYNCVIEW_WND_WINDOW_GEOMETRY, out.payload());
                reply.uId = SYNCVIEW_RESPONSE;
                reply.uRemoteId = request.uRemoteId;
                b.send(reply);
            },
            Qt::DirectConnection);
        linkA->start();
        linkB->start();
        a.setConnected(true);
        b.setConnected(true);
        a.start();
        b.start();
    }
    ~LinkedDispatchers()
    {
        a.stop();
        b.stop();
    }
};

void BM_SendSyncRoundTrip(benchmark::State& state)
{
    LinkedDispatchers pair;
    pair.a.setWaitStrategy(state.range(0) ? SyncViewDispatcher::WaitStrategy::Polling
                                          : SyncViewDispatcher::WaitStrategy::Wakeup);
    PayloadStreamer out;
    out.stream() << false;
    const std::vector<std::uint8_t> payload = out.payload();
    std::vector<double> micros;
    micros.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        DataPacket request(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, payload);
        request.uId = SYNCVIEW_SLAVE;
        DataPacket reply;
        const auto start = std::chrono::steady_clock::now();
        if (!pair.a.sendSync(request, reply, false)) {
            state.SkipWithError("no reply");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_SendSyncRoundTrip)->ArgName("polling")->Arg(0)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_SendSyncRoundTrip)->ArgName("polling")->Arg(1)->Iterations(300)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("sendSync round trip, woken by the reply",
                        "BM_SendSyncRoundTrip/polling:0/iterations:5000/real_time",
                        "BM_SendSyncRoundTrip/polling:1/iterations:300/real_time", "10 ms polling");
    return 0;
}
