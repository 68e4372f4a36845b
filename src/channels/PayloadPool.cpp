/*
 * Recycles byte vectors through one deque shared by the whole process: give() appends a buffer and
 * pushes out the oldest ones above the limit, take() looks for the tightest fit and otherwise
 * allocates. The held count changes under the same lock as the deque, so it stays the sum of the
 * capacities in it.
 */
#include "channels/PayloadPool.h"

#include <deque>
#include <mutex>

namespace {

struct Pool {
    std::mutex mutex;
    // Oldest first: the first to go when a newer buffer needs the room.
    std::deque<std::vector<std::uint8_t>> buffers;
    std::size_t held = 0;
};

Pool& pool()
{
    static Pool* instance = new Pool;  // never destroyed: threads may give back during exit
    return *instance;
}

}  // namespace

std::vector<std::uint8_t> PayloadPool::take(std::size_t size)
{
    std::vector<std::uint8_t> out;
    if (size >= SmallestKept) {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.mutex);
        // The smallest buffer that fits.
        auto best = p.buffers.end();
        for (auto it = p.buffers.begin(); it != p.buffers.end(); ++it) {
            // With 64 KiB and 32 KiB buffers held, a request for 20000 bytes gets the 32 KiB one
            // and leaves the larger for a larger packet.
            if (it->capacity() >= size && (best == p.buffers.end() || it->capacity() < best->capacity()))
                best = it;
        }
        if (best != p.buffers.end()) {
            out.swap(*best);
            p.buffers.erase(best);
            p.held -= out.capacity();
            return out;
        }
    }
    out.reserve(size);
    return out;
}

void PayloadPool::give(std::vector<std::uint8_t>&& buffer)
{
    std::vector<std::uint8_t> mine;
    // Empties the caller's vector even when the buffer is refused below; its memory is then freed
    // with mine.
    mine.swap(buffer);
    const std::size_t capacity = mine.capacity();
    // A buffer above the whole limit would push out every other one and then itself.
    if (capacity < SmallestKept || capacity > HeldLimit)
        return;
    mine.clear();
    std::deque<std::vector<std::uint8_t>> dropped;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.mutex);
        p.buffers.push_back(std::move(mine));
        p.held += capacity;
        while (p.held > HeldLimit) {
            p.held -= p.buffers.front().capacity();
            dropped.push_back(std::move(p.buffers.front()));
            p.buffers.pop_front();
        }
    }
    // Freed outside the lock.
}

std::size_t PayloadPool::held()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.mutex);
    return p.held;
}
