#pragma once

#include <cstddef>
#include <vector>

namespace Platform {
namespace Memory {

// Memory handed out by bumping a pointer through large anonymous mappings that the kernel may
// back with huge pages, and given back only all at once when the arena goes. Building a large
// document tree touches hundreds of megabytes of fresh memory; in 4 KiB pages that is tens of
// thousands of page faults, in 2 MiB pages a few hundred, and nothing is freed piece by piece
// at the end. The mappings of an arena that goes are kept, up to 32 MiB in all, for the
// process's next arenas, faulted in as they were.
class HugePageArena {
public:
    // `hugePages` false keeps the arena in small pages: where the kernel's huge pages come from
    // memory the host has taken back (a virtual machine that returns free memory), zeroing
    // each on first touch costs more than the page faults it saves.
    explicit HugePageArena(bool hugePages = true) : m_hugePages(hugePages) {}
    ~HugePageArena();
    HugePageArena(HugePageArena&& other) noexcept;
    HugePageArena& operator=(HugePageArena&& other) noexcept;
    HugePageArena(const HugePageArena&) = delete;
    HugePageArena& operator=(const HugePageArena&) = delete;

    // `size` bytes aligned to 16, or nullptr when the system has no memory left.
    void* allocate(std::size_t size);

    // Whether `p` lies in one of the arena's mappings.
    bool contains(const void* p) const;

    // Bytes mapped so far.
    std::size_t reserved() const;

private:
    struct Mapping {
        char* base = nullptr;
        std::size_t size = 0;
    };

    bool addMapping(std::size_t atLeast);
    void growNextMapping();
    void populate();
    void release();

    std::vector<Mapping> m_mappings;
    char* m_next = nullptr;
    char* m_end = nullptr;
    char* m_populated = nullptr;  // faulted in up to here in the last mapping
    bool m_populateWorks = true;
    std::size_t m_nextMappingSize = 0;
    bool m_hugePages = true;
};

}  // namespace Memory
}  // namespace Platform
