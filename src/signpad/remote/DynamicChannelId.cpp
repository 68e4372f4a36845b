/*
 * Draws channel ids from one process-wide atomic counter that holds the id handed out last,
 * without a lock.
 */
#include "signpad/remote/DynamicChannelId.h"

#include <atomic>

namespace TORVEX {
namespace SignPad {

namespace {

constexpr std::uint32_t kFirstCounterValue = 10000;
constexpr std::uint32_t kRootChannelId = 0xFFFF;

std::atomic<std::uint32_t> counter{kFirstCounterValue};

}  // namespace

std::uint32_t next_dynamic_channel_id()
{
    std::uint32_t current = counter.load();
    std::uint32_t next;
    // A failed exchange reloads `current`, so the next id is worked out again from what another
    // thread stored.
    do {
        next = current + 1;
        if (next < kFirstCounterValue)
            next = kFirstCounterValue;  // wrapped around past 2^32 - 1
        if (next == kRootChannelId)
            ++next;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

void set_dynamic_channel_counter(std::uint32_t value)
{
    counter = value;
}

}  // namespace SignPad
}  // namespace TORVEX
