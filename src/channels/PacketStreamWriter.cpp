/*
 * Feeds bytes to an output that may take only part of them, counting what was taken and going on
 * from there. writeWhole() measures all its waits against one deadline, while writeInChunks()
 * waits without limit, and only after a write that took nothing.
 */
#include "channels/PacketStreamWriter.h"

#include <algorithm>
#include <chrono>

bool PacketStreamWriter::writeWhole(PacketStreamOutput& out, const std::uint8_t* data, std::size_t size,
                                    int drainTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(drainTimeoutMs);
    const auto left = [&] {
        // Rounded up, so that 0.4 ms left is a wait of 1 and not 0, which the loop below treats as
        // time run out. Past the deadline it stays at 0, because -1 would wait without limit.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<decltype(ms)>(ms, 0));
    };
    std::size_t done = 0;
    for (;;) {
        const long n = out.write(data + done, size - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
        if (done == size)
            return out.waitWritten(left());
        const int wait = left();
        if (wait == 0 || !out.waitWritten(wait))
            return false;
    }
}

bool PacketStreamWriter::writeInChunks(PacketStreamOutput& out, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const long n = out.write(data + done, std::min(ChannelWriteChunk, size - done));
        if (n < 0)
            return false;
        // The channel took nothing now: it has room again once what it holds is written.
        if (n == 0 && !out.waitWritten(-1))
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
