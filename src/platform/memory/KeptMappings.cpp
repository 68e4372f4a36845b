/*
 * Hands whole mappings from arenas that went to new ones, with a mutex guarding the list and its
 * byte total. Ownership moves with each call: take() drops its entry from the list, and what
 * keep() returns is the caller's to unmap, outside the lock.
 */
#include "platform/memory/KeptMappings.h"

#include <algorithm>

namespace Platform {
namespace Memory {

namespace {

constexpr std::size_t keptLimit = std::size_t(32) << 20;

}  // namespace

KeptMappings& KeptMappings::process()
{
    static auto* kept = new KeptMappings;
    return *kept;
}

char* KeptMappings::take(std::size_t size, bool hugePages, std::size_t& populated)
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = mappings.begin(); it != mappings.end(); ++it) {
        if (it->size != size || it->hugePages != hugePages)
            continue;
        // The bytes are still as the earlier arena left them, not zeroed like a fresh mapping.
        char* base = it->base;
        populated = it->populated;
        bytes -= it->size;
        mappings.erase(it);
        return base;
    }
    return nullptr;
}

std::vector<KeptMappings::Mapping> KeptMappings::keep(std::vector<Mapping> released)
{
    // Ascending order makes the kept part a prefix: of 2, 4, 8, 16 and 32 MiB the first four (30
    // MiB) stay and the last is returned.
    std::sort(released.begin(), released.end(), [](const Mapping& a, const Mapping& b) { return a.size < b.size; });
    std::size_t keeping = 0;
    std::size_t count = 0;
    while (count < released.size() && keeping + released[count].size <= keptLimit)
        keeping += released[count++].size;
    std::vector<Mapping> unmapped(released.begin() + std::ptrdiff_t(count), released.end());
    released.resize(count);
    std::lock_guard<std::mutex> guard(lock);
    // Ends at the latest with an empty list, since keeping alone is within keptLimit.
    while (!mappings.empty() && bytes + keeping > keptLimit) {
        bytes -= mappings.front().size;
        unmapped.push_back(mappings.front());
        mappings.erase(mappings.begin());
    }
    mappings.insert(mappings.end(), released.begin(), released.end());
    bytes += keeping;
    return unmapped;
}

}  // namespace Memory
}  // namespace Platform
