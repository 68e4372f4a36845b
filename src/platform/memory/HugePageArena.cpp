#include "platform/memory/HugePageArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/memory/KeptMappings.h"

namespace Platform {
namespace Memory {

namespace {

constexpr std::size_t hugePageSize = std::size_t(2) << 20;
constexpr std::size_t firstMappingSize = hugePageSize;
// Mappings double up to this size, so a small document costs one huge page and a large one a
// few dozen mappings.
constexpr std::size_t largestMappingSize = std::size_t(64) << 20;
constexpr std::size_t allocationAlignment = 16;
constexpr std::size_t smallPageSize = 4096;
constexpr std::size_t populateWindow = std::size_t(256) << 10;
constexpr std::size_t unpopulatedBlockSize = std::size_t(1) << 20;

std::size_t roundUp(std::size_t value, std::size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

}  // namespace

HugePageArena::~HugePageArena()
{
    release();
}

HugePageArena::HugePageArena(HugePageArena&& other) noexcept
    : m_mappings(std::move(other.m_mappings)),
      m_next(std::exchange(other.m_next, nullptr)),
      m_end(std::exchange(other.m_end, nullptr)),
      m_populated(std::exchange(other.m_populated, nullptr)),
      m_populateWorks(other.m_populateWorks),
      m_nextMappingSize(std::exchange(other.m_nextMappingSize, 0)),
      m_hugePages(other.m_hugePages)
{
    other.m_mappings.clear();
}

HugePageArena& HugePageArena::operator=(HugePageArena&& other) noexcept
{
    if (this != &other) {
        release();
        m_mappings = std::move(other.m_mappings);
        other.m_mappings.clear();
        m_next = std::exchange(other.m_next, nullptr);
        m_end = std::exchange(other.m_end, nullptr);
        m_populated = std::exchange(other.m_populated, nullptr);
        m_populateWorks = other.m_populateWorks;
        m_nextMappingSize = std::exchange(other.m_nextMappingSize, 0);
        m_hugePages = other.m_hugePages;
    }
    return *this;
}

void* HugePageArena::allocate(std::size_t size)
{
    const std::size_t rounded = roundUp(size == 0 ? 1 : size, allocationAlignment);
    if (rounded < size)
        return nullptr;
    if (m_next == nullptr || std::size_t(m_end - m_next) < rounded) {
        if (!addMapping(rounded))
            return nullptr;
    }
    void* block = m_next;
    m_next += rounded;
    if (m_next > m_populated) {
        // A block of a megabyte or more (a growing text buffer) is left to fault as it is
        // written: its tail may never be.
        if (rounded > unpopulatedBlockSize) {
            auto* page =
                reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(m_next) / smallPageSize * smallPageSize);
            if (page > m_populated)
                m_populated = page;
        }
        populate();
    }
    return block;
}

void HugePageArena::populate()
{
    // Small pages are faulted in ahead of the pointer a window at a time: one call instead of
    // a fault per page, which a tree of hundreds of megabytes feels. Advice only: a kernel
    // without it leaves the pages to fault one by one as before.
    char* end =
        std::size_t(m_end - m_next) > populateWindow
            ? reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(m_next) + populateWindow, smallPageSize))
            : m_end;
    if (m_populateWorks && !m_hugePages && end > m_populated &&
        madvise(m_populated, std::size_t(end - m_populated), MADV_POPULATE_WRITE) != 0)
        m_populateWorks = false;
    m_populated = end;
}

bool HugePageArena::contains(const void* p) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    for (const Mapping& mapping : m_mappings) {
        const auto base = reinterpret_cast<std::uintptr_t>(mapping.base);
        if (address >= base && address < base + mapping.size)
            return true;
    }
    return false;
}

std::size_t HugePageArena::reserved() const
{
    std::size_t total = 0;
    for (const Mapping& mapping : m_mappings)
        total += mapping.size;
    return total;
}

bool HugePageArena::addMapping(std::size_t atLeast)
{
    if (m_nextMappingSize == 0)
        m_nextMappingSize = firstMappingSize;
    const std::size_t size = roundUp(atLeast > m_nextMappingSize ? atLeast : m_nextMappingSize, hugePageSize);
    std::size_t populated = 0;
    if (char* base = KeptMappings::process().take(size, m_hugePages, populated)) {
        m_mappings.push_back({base, size});
        m_next = base;
        m_end = base + size;
        m_populated = base + populated;
        growNextMapping();
        return true;
    }
    // One huge page more than needed, so that the mapping can start on a huge-page boundary;
    // the kernel only uses huge pages for aligned ranges.
    const std::size_t padded = size + hugePageSize;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return false;
    char* start = static_cast<char*>(raw);
    char* aligned = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(start), hugePageSize));
    if (aligned > start)
        munmap(start, std::size_t(aligned - start));
    char* tail = aligned + size;
    char* rawEnd = start + padded;
    if (rawEnd > tail)
        munmap(tail, std::size_t(rawEnd - tail));
    // Advice only: without transparent huge pages the arena still works, page by page. The
    // first mapping stays in small pages: a huge page is zeroed whole on first touch, which
    // costs a small document (most requests) more than building its tree.
    if (m_hugePages && (!m_mappings.empty() || size > firstMappingSize))
        madvise(aligned, size, MADV_HUGEPAGE);
    m_mappings.push_back({aligned, size});
    m_populated = aligned;
    m_next = aligned;
    m_end = aligned + size;
    growNextMapping();
    return true;
}

void HugePageArena::growNextMapping()
{
    if (m_nextMappingSize < largestMappingSize)
        m_nextMappingSize *= 2;
}

void HugePageArena::release()
{
    std::vector<KeptMappings::Mapping> released;
    released.reserve(m_mappings.size());
    for (std::size_t i = 0; i < m_mappings.size(); ++i) {
        const Mapping& mapping = m_mappings[i];
        // Faulted in up to where the arena got; in a mapping it left, wholly (but for the
        // pages of blocks left to fault as they were written, if they were not).
        const std::size_t populated =
            i + 1 == m_mappings.size() ? std::size_t(m_populated - mapping.base) : mapping.size;
        released.push_back({mapping.base, mapping.size, m_hugePages, populated});
    }
    if (!released.empty())
        for (const KeptMappings::Mapping& mapping : KeptMappings::process().keep(std::move(released)))
            munmap(mapping.base, mapping.size);
    m_mappings.clear();
    m_next = m_end = m_populated = nullptr;
}

}  // namespace Memory
}  // namespace Platform
