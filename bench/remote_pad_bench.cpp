// Remote pads: pad messages serialized and read per second, and one pen report's round trip
// between two channel roots joined by a local socket (serialize, channel, transport threads,
// socket, cut, route, read, and the same way back), beside a bare socketpair echo of the same
// 14 bytes measured in the same run. "ctxsw" is the process's context switches (all threads) per
// round trip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <thread>

#include "RatioReporter.h"
#include "channels/LocalSocketTransport.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"

using namespace TORVEX::SignPad;

namespace {

// Adds the voluntary and involuntary switches. The kernel's totals run from process start, so one
// value means nothing alone and callers subtract an earlier reading.
long contextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Call this right after the timed loop, with `before` read right ahead of it, so that set-up and
// teardown stay out. kAvgIterations divides the difference by the iteration count: 4000 switches
// over 1000 iterations show as 4.
void countContextSwitches(benchmark::State& state, long before)
{
    state.counters["ctxsw"] =
        benchmark::Counter(static_cast<double>(contextSwitches() - before), benchmark::Counter::kAvgIterations);
}

// Builds a new message per call, because serialize() and write_message() are handed the unique_ptr
// itself.
std::unique_ptr<Message> penReport()
{
    return std::make_unique<MessageDriverPenData>(PenPoint({412.5f, 233.25f}, 812, true));
}

void BM_SerializePenData(benchmark::State& state)
{
    // Building the message is inside the timed loop, so its allocation counts towards the
    // serializing time.
    for (auto _ : state)
        benchmark::DoNotOptimize(Serializer::instance().serialize(penReport()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializePenData);

void BM_DeserializePenData(benchmark::State& state)
{
    const ByteVector bytes = Serializer::instance().serialize(penReport());
    for (auto _ : state)
        benchmark::DoNotOptimize(Serializer::instance().deserialize(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeserializePenData);

// A real (non-empty) message from the communicator, skipping empty reads.
std::unique_ptr<Message> readReal(VC_Communicator& c)
{
    // Termination is looked at only after a null or EMPTY_READ result, so a real message just read
    // is still returned. Notifications with another code count as real and go to the caller.
    for (;;) {
        std::unique_ptr<Message> m = c.read_message();
        auto* note = dynamic_cast<MessageChannelNotification*>(m.get());
        if (m && !(note && note->code == MessageChannelNotification::EMPTY_READ))
            return m;
        if (c.is_terminated())
            return nullptr;
    }
}

void BM_PenRoundTripOverChannel(benchmark::State& state)
{
    auto serverRoot = VirtualChannel::createRoot();
    auto clientRoot = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport serverLink(*serverRoot, std::move(ends.first));
    LocalSocketTransport clientLink(*clientRoot, std::move(ends.second));
    serverLink.start();
    clientLink.start();
    {
        // The inner scope destroys both communicators while the links and roots they work over
        // still exist.
        VC_Communicator server(10001, serverRoot.get());
        VC_Communicator client(10001, clientRoot.get());
        std::thread echo([&] {
            while (std::unique_ptr<Message> m = readReal(client)) {
                // A notification that gets past readReal() ends the echo instead of being sent
                // back.
                if (m->type == Message::CHANNELNOTIFICATION)
                    break;
                client.write_message(std::move(m));
            }
        });
        const long before = contextSwitches();
        for (auto _ : state) {
            server.write_message(penReport());
            benchmark::DoNotOptimize(readReal(server));
        }
        countContextSwitches(state, before);
        // The echo thread leaves only on a null or a notification from readReal(), so terminate()
        // has to come before join().
        server.terminate();
        echo.join();
    }
    serverLink.stop();
    clientLink.stop();
    state.SetItemsProcessed(state.iterations());
}
// Much of the work happens on other threads, which this thread's CPU time would miss, so wall time
// is used.
BENCHMARK(BM_PenRoundTripOverChannel)->UseRealTime();

void BM_SocketpairEcho(benchmark::State& state)
{
    auto ends = Platform::LocalSocket::connectedPair();
    std::thread echo([&] {
        std::uint8_t buffer[14];
        for (;;) {
            std::size_t got = 0;
            // A stream socket may deliver a report in pieces, say 5 bytes and then 9, so reading
            // goes on until all 14 are there.
            while (got < sizeof buffer) {
                const ssize_t n = ends.second.readSome(buffer + got, sizeof buffer - got);
                if (n <= 0)
                    return;
                got += static_cast<std::size_t>(n);
            }
            if (!ends.second.writeAll(buffer, sizeof buffer))
                return;
        }
    });
    // Serialized once outside the loop, so the baseline times only the socket and the thread
    // hand-over.
    const ByteVector report = Serializer::instance().serialize(penReport());
    std::uint8_t back[14];
    const long before = contextSwitches();
    for (auto _ : state) {
        ends.first.writeAll(report.data(), report.size());
        std::size_t got = 0;
        while (got < sizeof back)
            got += static_cast<std::size_t>(ends.first.readSome(back + got, sizeof back - got));
    }
    countContextSwitches(state, before);
    // Shutting down ends the echo thread's blocking read with n <= 0; without it join() would wait
    // forever.
    ends.first.shutdown();
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketpairEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered ones, including the "/real_time" that UseRealTime()
    // appends.
    reporter.printRatio("pen report round trip", "BM_PenRoundTripOverChannel/real_time", "BM_SocketpairEcho/real_time",
                        "socketpair echo");
    return 0;
}
