// Packets of 16 B, 1 KiB, 64 KiB and 1 MiB through the whole channel path (send on a channel,
// the root's transport writing the socket, the peer's transport cutting the stream, receive and
// routing, the channel's read) beside the same bytes over a bare socketpair measured in the same
// run. Each iteration moves a batch of about 1 MiB (at least one packet) and waits until the
// reading side has all of it. Each runs in several rounds, the two taking turns in a shuffled
// order, so that a busy moment of the machine falls on both alike; the figures are the medians.
// The ratios printed at the end are throughputs, channel over bare, closed by one "ratios:" line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "channels/LocalSocketTransport.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/memory/Allocator.h"

namespace {

constexpr std::size_t kBatchBytes = 1024 * 1024;
constexpr int kRounds = 5;
const std::int64_t kSizes[] = {16, 1024, 64 * 1024, 1024 * 1024};

std::size_t packetsPerBatch(std::size_t size)
{
    return std::max<std::size_t>(1, kBatchBytes / size);
}

void packetSizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("bytes");
    for (const std::int64_t size : kSizes)
        b->Arg(size);
    b->UseRealTime();
    b->Repetitions(kRounds);
    b->ReportAggregatesOnly(true);
}

// What the reading side has taken so far. The sender sleeps until a batch is all in, rather than
// spinning: a spinning waiter takes a core from whichever side has more threads to run.
class Progress {
public:
    void add(std::uint64_t n)
    {
        if (count.fetch_add(n, std::memory_order_acq_rel) + n >= target.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(mutex);
            reached.notify_one();
        }
    }
    void waitFor(std::uint64_t goal)
    {
        target.store(goal, std::memory_order_release);
        std::unique_lock<std::mutex> lock(mutex);
        reached.wait(lock, [&] { return count.load(std::memory_order_acquire) >= goal; });
    }

private:
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> target{~std::uint64_t(0)};
    std::mutex mutex;
    std::condition_variable reached;
};

void BM_ChannelThroughput(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::size_t batch = packetsPerBatch(size);
    auto senderRoot = VirtualChannel::createRoot();
    auto readerRoot = VirtualChannel::createRoot();
    auto ends = Platform::LocalSocket::connectedPair();
    LocalSocketTransport senderLink(*senderRoot, std::move(ends.first));
    LocalSocketTransport readerLink(*readerRoot, std::move(ends.second));
    senderLink.start();
    readerLink.start();
    Progress received;
    {
        VirtualChannel sender(10001, senderRoot.get());
        VirtualChannel reader(10001, readerRoot.get());
        std::thread drain([&] {
            for (;;) {
                const DataPacket p = reader.read(-1);
                if (p.uType != 23)
                    return;  // the sender's terminate, or the channel closed
                received.add(1);
            }
        });
        const std::vector<std::uint8_t> body(size, 0x5A);
        std::uint64_t sent = 0;
        for (auto _ : state) {
            for (std::size_t i = 0; i < batch; ++i)
                sender.sendBytes(body, 23);
            sent += batch;
            received.waitFor(sent);
        }
        sender.terminate(true);
        drain.join();
    }
    senderLink.stop();
    readerLink.stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * size));
}
BENCHMARK(BM_ChannelThroughput)->Apply(packetSizes);

void BM_BareSocketpair(benchmark::State& state)
{
    // The same bytes as a packet crossing the link: the payload and its channel's header.
    const std::size_t size = static_cast<std::size_t>(state.range(0)) + DataPacket::Size;
    const std::size_t batch = packetsPerBatch(static_cast<std::size_t>(state.range(0)));
    auto ends = Platform::LocalSocket::connectedPair();
    Progress received;
    std::thread drain([&] {
        std::vector<std::uint8_t> chunk(64 * 1024);
        for (;;) {
            const ssize_t n = ends.second.readSome(chunk.data(), chunk.size());
            if (n <= 0)
                return;
            received.add(static_cast<std::uint64_t>(n));
        }
    });
    const std::vector<std::uint8_t> bytes(size, 0x5A);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i)
            ends.first.writeAll(bytes.data(), bytes.size());
        sent += batch * size;
        received.waitFor(sent);
    }
    ends.first.shutdown();
    drain.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * (size - DataPacket::Size)));
}
BENCHMARK(BM_BareSocketpair)->Apply(packetSizes);

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleaved.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Freed memory kept for reuse, as the program sets it at start-up; --default-allocator
    // leaves glibc's own thresholds.
    if (!(count > 1 && std::string(args[1]) == "--default-allocator"))
        Platform::Memory::keepFreedMemoryForReuse();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::int64_t size : kSizes) {
        const std::string arg =
            "/bytes:" + std::to_string(size) + "/repeats:" + std::to_string(kRounds) + "/real_time_median";
        // Bare time over channel time: the channel's throughput as a share of the bare socket's.
        reporter.printRatio("channel throughput at " + std::to_string(size) + " B", "BM_BareSocketpair" + arg,
                            "BM_ChannelThroughput" + arg, "bare socketpair");
    }
    reporter.printRatiosLine();
    benchmark::Shutdown();
    return 0;
}
