// Packets of 16 B, 1 KiB, 64 KiB and 1 MiB through the whole channel path (send on a channel,
// the root's transport writing the socket, the peer's transport cutting the stream, receive and
// routing, the channel's read) beside the same bytes over a bare socketpair measured in the same
// run. Each iteration moves a batch of about 1 MiB (at least one packet) and waits until the
// reading side has all of it. The ratios printed at the end are throughputs, channel over bare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "channels/LocalSocketTransport.h"
#include "channels/VirtualChannel.h"
#include "platform/localsocket/LocalSocket.h"

namespace {

constexpr std::size_t kBatchBytes = 1024 * 1024;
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
}

void waitFor(const std::atomic<std::uint64_t>& counter, std::uint64_t target)
{
    while (counter.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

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
    std::atomic<std::uint64_t> received{0};
    {
        VirtualChannel sender(10001, senderRoot.get());
        VirtualChannel reader(10001, readerRoot.get());
        std::thread drain([&] {
            for (;;) {
                const DataPacket p = reader.read(-1);
                if (p.uType != 23)
                    return;  // the sender's terminate, or the channel closed
                received.fetch_add(1, std::memory_order_release);
            }
        });
        const std::vector<std::uint8_t> body(size, 0x5A);
        std::uint64_t sent = 0;
        for (auto _ : state) {
            for (std::size_t i = 0; i < batch; ++i)
                sender.sendBytes(body, 23);
            sent += batch;
            waitFor(received, sent);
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
    std::atomic<std::uint64_t> received{0};
    std::thread drain([&] {
        std::vector<std::uint8_t> chunk(64 * 1024);
        for (;;) {
            const ssize_t n = ends.second.readSome(chunk.data(), chunk.size());
            if (n <= 0)
                return;
            received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
        }
    });
    const std::vector<std::uint8_t> bytes(size, 0x5A);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i)
            ends.first.writeAll(bytes.data(), bytes.size());
        sent += batch * size;
        waitFor(received, sent);
    }
    ends.first.shutdown();
    drain.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * (size - DataPacket::Size)));
}
BENCHMARK(BM_BareSocketpair)->Apply(packetSizes);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::int64_t size : kSizes) {
        const std::string arg = "/bytes:" + std::to_string(size) + "/real_time";
        // Bare time over channel time: the channel's throughput as a share of the bare socket's.
        reporter.printRatio("channel throughput at " + std::to_string(size) + " B", "BM_BareSocketpair" + arg,
                            "BM_ChannelThroughput" + arg, "bare socketpair");
    }
    return 0;
}
