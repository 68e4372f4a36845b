#include "platform/memory/Allocator.h"

#include <malloc.h>

namespace Platform {
namespace Memory {

bool keepFreedMemoryForReuse()
{
    const bool mapping = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlockMapping)) == 1;
    const bool trim = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(HeapTrimThreshold)) == 1;
    return mapping && trim;
}

void giveBackFreedMemory()
{
    ::malloc_trim(0);
}

}  // namespace Memory
}  // namespace Platform
