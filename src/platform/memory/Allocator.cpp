/*
 * Balances memory kept for reuse against memory given back, through mallopt thresholds and
 * malloc_trim. Overlapping large work is counted under one mutex: the first piece to begin lowers
 * the trim threshold and the last to end restores the usual one. Requests for a later trim go to
 * one worker thread, which sleeps until the latest due time.
 */
#include "platform/memory/Allocator.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Platform {
namespace Memory {

namespace {
std::mutex largeWorkLock;
int largeWorkRunning = 0;
// The threshold that holds outside large work: the C library's default until
// keepFreedMemoryForReuse() raises it.
std::size_t usualTrimThreshold = 128u * 1024u;
// The thread of the later passes, started on first use and ended with the program.
class LaterTrim {
public:
    ~LaterTrim()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            ending = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // Each call moves the due time a full LaterTrimMs ahead, so calls at 0 and 600 ms share one
    // pass at about 1600 ms.
    void ask()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            due = std::chrono::steady_clock::now() + std::chrono::milliseconds(LaterTrimMs);
            asked = true;
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
        }
        changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!ending) {
            if (!asked) {
                changed.wait(guard);
                continue;
            }
            // An ask() may move due during the wait, so a timeout counts only if the clock has
            // reached the current value.
            if (changed.wait_until(guard, due) == std::cv_status::timeout && std::chrono::steady_clock::now() >= due) {
                // Cleared before unlocking, so that a request made during the trim sets it again
                // and gets a pass of its own.
                asked = false;
                guard.unlock();
                ::malloc_trim(0);
                guard.lock();
            }
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point due;
    bool asked = false;
    bool ending = false;
    std::thread thread;
};

}  // namespace

void trimFreeMemorySoon()
{
    ::malloc_trim(0);
    static LaterTrim later;
    later.ask();
}

bool keepFreedMemoryForReuse()
{
    const bool mapping = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlockMapping)) == 1;
    const bool trim = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(HeapTrimThreshold)) == 1;
    // Remembered only once accepted, since endLargeWork() restores this value.
    if (trim) {
        const std::lock_guard<std::mutex> guard(largeWorkLock);
        usualTrimThreshold = HeapTrimThreshold;
    }
    return mapping && trim;
}

void beginLargeWork()
{
    const std::lock_guard<std::mutex> guard(largeWorkLock);
    if (largeWorkRunning++ == 0)
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(LargeWorkTrimThreshold));
}

void endLargeWork()
{
    {
        const std::lock_guard<std::mutex> guard(largeWorkLock);
        // Two overlapping pieces count 1, 2, 1, 0, and only the step to 0 restores the threshold.
        if (largeWorkRunning > 0 && --largeWorkRunning == 0)
            ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(usualTrimThreshold));
    }
    ::malloc_trim(0);
}

}  // namespace Memory
}  // namespace Platform
