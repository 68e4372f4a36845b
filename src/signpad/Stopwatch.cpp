/*
 * Measures elapsed time as the difference of two steady-clock readings in ticks of 100 ns. Both
 * public readings go through elapsed_ticks and divide its result, so fractions are cut off:
 * 25,000,000 ticks are 2500 ms or 2 s.
 */
#include "signpad/Stopwatch.h"

#include <chrono>

namespace TORVEX {
namespace SignPad {

namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
constexpr std::int64_t ticksPerMillisecond = 10000;
constexpr std::int64_t ticksPerSecond = 10000000;

// A monotonic clock: setting the system's time neither stops nor reverses the stopwatch.
std::int64_t now()
{
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Stopwatch::Stopwatch() : start(now()) {}

Stopwatch& Stopwatch::startup()
{
    static Stopwatch watch;
    return watch;
}

void Stopwatch::restart()
{
    start.store(now());
}

std::uint64_t Stopwatch::elapsed_ticks(bool restart)
{
    const std::int64_t current = now();
    // The exchange reads and replaces the start in one step, so two threads that restart at once
    // do not both count the same span.
    const std::int64_t from = restart ? start.exchange(current) : start.load();
    // Another thread may have restarted after current was read; the difference would then be
    // negative and wrap to a huge unsigned number.
    return current > from ? static_cast<std::uint64_t>(current - from) : 0;
}

std::uint64_t Stopwatch::elapsed_milliseconds(bool restart)
{
    return elapsed_ticks(restart) / ticksPerMillisecond;
}

std::uint64_t Stopwatch::elapsed_seconds(bool restart)
{
    return elapsed_ticks(restart) / ticksPerSecond;
}

}  // namespace SignPad
}  // namespace TORVEX
