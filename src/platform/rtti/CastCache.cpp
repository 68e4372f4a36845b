/*
 * Stands in for the C++ runtime's dynamic cast function and remembers answers for the objects of
 * one registered library. Registration works out the address range of that library's segments and
 * publishes it once. From then on a cast whose object has its virtual table in that range is
 * looked up in a per-thread table, and any other cast goes straight to the runtime. The range is
 * written before the flag is released and read after the flag is acquired, so no cast sees half of
 * it.
 */
#include "platform/rtti/CastCache.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using RuntimeCast = void* (*)(const void*, const abi::__class_type_info*, const abi::__class_type_info*,
                              std::ptrdiff_t);

// The address range of the registered library's loaded segments, set once before `registered`.
std::uintptr_t cachedLow = 0;
std::uintptr_t cachedHigh = 0;
std::atomic<bool> registered{false};
std::atomic<bool> registering{false};

// The first four fields are the key and are compared in full. Failed casts are remembered too.
struct Slot {
    std::uintptr_t table;  // the object's virtual table; 0 for an empty slot
    const abi::__class_type_info* source;
    const abi::__class_type_info* target;
    std::ptrdiff_t hint;
    std::ptrdiff_t offset;  // from the object to the answer
    bool fails;
};

// A key has exactly one possible slot, and a newcomer that falls on it overwrites the old entry.
constexpr std::size_t slotCount = 256;
thread_local Slot slots[slotCount];

RuntimeCast runtimeCast()
{
    // The runtime's own function, which this file's definition hides from everyone else.
    static const RuntimeCast cast = reinterpret_cast<RuntimeCast>(dlsym(RTLD_NEXT, "__dynamic_cast"));
    if (!cast)
        std::abort();
    return cast;
}

struct Search {
    std::uintptr_t base;
    std::uintptr_t low;
    std::uintptr_t high;
    bool found;
};

int rangeOf(dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_addr != search->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = start + header.p_memsz;
        // The range spans from the lowest start to the highest end, gaps included: segments
        // 0x1000-0x3000 and 0x5000-0x6000 give 0x1000-0x6000.
        if (!search->found || start < search->low)
            search->low = start;
        if (!search->found || end > search->high)
            search->high = end;
        search->found = true;
    }
    // A non-zero result ends the walk over the loaded objects.
    return search->found ? 1 : 0;
}

}  // namespace

namespace Platform {
namespace Rtti {

bool cacheCastsOfLibraryContaining(const void* address)
{
    // The object that holds the address, by its load address; its program headers give its
    // extent.
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return false;
    Search search{map->l_addr, 0, 0, false};
    dl_iterate_phdr(rangeOf, &search);
    if (!search.found)
        return false;
    if (registered.load(std::memory_order_acquire))
        return search.low == cachedLow && search.high == cachedHigh;
    // One thread wins and writes the range; a call that arrives before it has finished gets false
    // instead of waiting.
    if (registering.exchange(true))
        return false;
    // Looks up the runtime's function before the range is published, so a missing one stops the
    // process here and not in a later cast.
    runtimeCast();
    cachedLow = search.low;
    cachedHigh = search.high;
    registered.store(true, std::memory_order_release);
    return true;
}

}  // namespace Rtti
}  // namespace Platform

namespace __cxxabiv1 {

extern "C" void* __dynamic_cast(const void* object, const __class_type_info* source, const __class_type_info* target,
                                std::ptrdiff_t hint)
{
    // A polymorphic object begins with the pointer to its virtual table.
    const std::uintptr_t table = *static_cast<const std::uintptr_t*>(object);
    if (!registered.load(std::memory_order_acquire) || table < cachedLow || table >= cachedHigh)
        return runtimeCast()(object, source, target, hint);
    const std::uintptr_t mix = (table >> 3) ^ (reinterpret_cast<std::uintptr_t>(target) >> 4) ^
                               (reinterpret_cast<std::uintptr_t>(source) >> 6) ^ static_cast<std::uintptr_t>(hint);
    Slot& slot = slots[mix % slotCount];
    if (slot.table == table && slot.source == source && slot.target == target && slot.hint == hint)
        return slot.fails ? nullptr : const_cast<char*>(static_cast<const char*>(object) + slot.offset);
    void* answer = runtimeCast()(object, source, target, hint);
    slot.table = table;
    slot.source = source;
    slot.target = target;
    slot.hint = hint;
    slot.fails = answer == nullptr;
    // Kept as a distance so that it serves other objects with the same table: an object at 0x1010
    // with its answer at 0x1000 stores -16, and one at 0x2010 then gets 0x2000.
    slot.offset = answer ? static_cast<const char*>(answer) - static_cast<const char*>(object) : 0;
    return answer;
}

}  // namespace __cxxabiv1
