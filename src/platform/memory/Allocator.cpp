#include "platform/memory/Allocator.h"

#include <malloc.h>

#include <mutex>

namespace Platform {
namespace Memory {

namespace {
std::mutex largeWorkLock;
int largeWorkRunning = 0;
// The threshold that holds outside large work: the C library's default until
// keepFreedMemoryForReuse() raises it.
std::size_t usualTrimThreshold = 128u * 1024u;
}  // namespace

bool keepFreedMemoryForReuse()
{
    const bool mapping = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlockMapping)) == 1;
    const bool trim = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(HeapTrimThreshold)) == 1;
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
        if (largeWorkRunning > 0 && --largeWorkRunning == 0)
            ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(usualTrimThreshold));
    }
    ::malloc_trim(0);
}

}  // namespace Memory
}  // namespace Platform
