#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace Platform {
namespace Memory {

// The mappings of arenas that went, kept for the process's next arenas up to 32 MiB, faulted in
// as they were: an arena is written through, and mapping, faulting in, zeroing and unmapping
// its memory anew for each document cost signing or verifying a 1 MB document a sixth of its
// time. The C library's allocator keeps freed memory for reuse the same way (Allocator.h). A
// mapping is either kept here or in one arena, so no two arenas ever share memory.
class KeptMappings {
public:
    struct Mapping {
        char* base;
        std::size_t size;
        bool hugePages;
        std::size_t populated;  // bytes from base faulted in
    };

    // The process's: kept to its end, since arenas may go during its exit.
    static KeptMappings& process();

    // A kept mapping of `size` bytes with the same page advice, faulted in up to `populated`
    // bytes from its base; null when there is none.
    char* take(std::size_t size, bool hugePages, std::size_t& populated);

    // Keeps what it can of the mappings of an arena that goes, and gives back those to unmap.
    // The smallest are kept first: every arena starts with them. The last arena's come before
    // those kept earlier, which make room for them: the next arena is most likely one of its
    // kind (its size and page advice).
    std::vector<Mapping> keep(std::vector<Mapping> released);

private:
    std::mutex lock;
    std::vector<Mapping> mappings;  // oldest first
    std::size_t bytes = 0;
};

}  // namespace Memory
}  // namespace Platform
