/*
 * Turns three settings into a time allowance for a document and words a duration for messages.
 * fromSettings clamps the settings and converts them to milliseconds, processorMilliseconds
 * applies them to a size, and wallMilliseconds multiplies that result.
 */
#include "signing/DocumentTime.h"

#include <algorithm>

namespace {

constexpr std::int64_t bytesPerMiB = std::int64_t(1) << 20;
constexpr std::int64_t millisecondsPerSecond = 1000;
constexpr std::int64_t millisecondsPerTenth = 100;

}  // namespace

DocumentTime::Limits DocumentTime::fromSettings(std::int64_t floorSeconds, std::int64_t millisecondsPerMiB,
                                                std::int64_t mostSeconds)
{
    Limits limits;
    limits.floorMilliseconds = std::max(leastSeconds, floorSeconds) * millisecondsPerSecond * sanitizedSlowdown;
    limits.millisecondsPerMiB = std::max(std::int64_t(0), millisecondsPerMiB) * sanitizedSlowdown;
    limits.mostMilliseconds = std::max(leastSeconds, mostSeconds) * millisecondsPerSecond * sanitizedSlowdown;
    return limits;
}

std::int64_t DocumentTime::processorMilliseconds(const Limits& limits, std::int64_t size)
{
    const std::int64_t most = limits.mostMilliseconds;
    // Only whole MiB count: 1.5 MiB counts as 1, and anything smaller than 1 MiB gets the floor
    // alone. A negative size counts as 0.
    const std::int64_t mebibytes = std::max(std::int64_t(0), size) / bytesPerMiB;
    // Past the most, the rate no longer counts (and cannot overflow).
    if (limits.millisecondsPerMiB > 0 && mebibytes > most / limits.millisecondsPerMiB)
        return most;
    // With a floor of 8000, a rate of 500 and a most of 60000, 10 MiB gives 13000, while 121 MiB
    // exceeds 60000 / 500 = 120 and has already returned 60000.
    return std::min(most, limits.floorMilliseconds + mebibytes * limits.millisecondsPerMiB);
}

std::int64_t DocumentTime::wallMilliseconds(std::int64_t processorMilliseconds)
{
    return processorMilliseconds * wallPerProcessor;
}

std::string DocumentTime::secondsText(std::int64_t milliseconds)
{
    if (milliseconds % millisecondsPerSecond == 0)
        return std::to_string(milliseconds / millisecondsPerSecond) + " seconds";
    // Adding half a tenth rounds to the nearest: 7450 becomes 75 tenths, "7.5 seconds", and 7960
    // becomes 80 tenths, "8.0 seconds".
    const std::int64_t tenths = (milliseconds + millisecondsPerTenth / 2) / millisecondsPerTenth;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " seconds";
}
