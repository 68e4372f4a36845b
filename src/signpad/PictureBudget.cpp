/*
 * Keeps one request's accounts of processor time, wall time and decoder memory, shared by its
 * decoding threads under a single mutex. A picture reserves a share of processor time before it
 * decodes and settles it afterwards, which moves what it really used from held to used and frees
 * the rest. Memory follows the same pattern of grant and release. Threads short of either wait on
 * one condition variable, and marking the budget exhausted ends those waits with a refusal.
 */
#include "signpad/PictureBudget.h"

#include <algorithm>

#include "base/SettingsRegistry.h"

namespace TORVEX {
namespace SignPad {

namespace {

constexpr std::int64_t millisecondsPerSecond = 1000;

// Threads started by the request see nullptr here, so decode_all reads the pointer on the calling
// thread and hands the budget to its helpers.
thread_local PictureBudget* inScope = nullptr;

}  // namespace

PictureBudget::PictureBudget()
    : PictureBudget(std::max<std::int64_t>(0, Setting::read(Setting::pictureRequestSeconds)) * millisecondsPerSecond)
{
}

PictureBudget::PictureBudget(std::int64_t milliseconds)
    : PictureBudget(milliseconds, Setting::read(Setting::pictureRequestMemory))
{
}

PictureBudget::PictureBudget(std::int64_t milliseconds, std::int64_t memory_bytes)
    : total(std::max<std::int64_t>(0, milliseconds)), memoryTotal(std::max<std::int64_t>(0, memory_bytes))
{
}

// Scopes nest as a stack through previous, so they must end in reverse order on the thread that
// made them, and the budget must outlive its scope.
PictureBudget::Scope::Scope(PictureBudget& budget) : previous(inScope)
{
    inScope = &budget;
}

PictureBudget::Scope::~Scope()
{
    inScope = previous;
}

PictureBudget* PictureBudget::current()
{
    return inScope;
}

PictureBudget::Decoding::Decoding(PictureBudget& budget) : budget(budget)
{
    std::lock_guard<std::mutex> guard(budget.lock);
    // Overlapping pictures count once: two decoded side by side for 2 s add 2 s of wall time, not
    // 4.
    if (budget.decoding++ == 0)
        budget.decodingSince = Clock::now();
}

PictureBudget::Decoding::~Decoding()
{
    std::lock_guard<std::mutex> guard(budget.lock);
    if (--budget.decoding == 0)
        budget.wallUsed += Clock::now() - budget.decodingSince;
}

std::int64_t PictureBudget::reserve(int waiting, int side_by_side, std::int64_t cap_ms)
{
    std::lock_guard<std::mutex> guard(lock);
    return reserveLocked(waiting, side_by_side, cap_ms);
}

std::int64_t PictureBudget::reserve_or_wait(int waiting, int side_by_side, std::int64_t cap_ms)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        const std::int64_t wallLeft = wallLeftLocked(Clock::now());
        // With nothing reserved, no settle() could free more time, so reserveLocked answers at
        // once instead of waiting.
        if (exhausted || reserved <= 0 || total - used - reserved > 0 || wallLeft <= 0)
            return reserveLocked(waiting, side_by_side, cap_ms);
        // The wall time runs out while the pictures in progress take it.
        settled.wait_for(guard, std::chrono::milliseconds(wallLeft));
    }
}

std::int64_t PictureBudget::reserveLocked(int waiting, int side_by_side, std::int64_t cap_ms)
{
    const std::int64_t free = total - used - reserved;
    if (exhausted || free <= 0 || wallLeftLocked(Clock::now()) <= 0)
        return 0;
    // With 9000 ms free, 5 waiting, side_by_side 4 and 1 in progress, min(5, 3) gives 3 sharers
    // and 3000 ms each, unless cap_ms is lower. The floor of 1 prevents a division by zero when
    // all places are taken.
    const int sharers = std::max(1, std::min(waiting, side_by_side - inProgress));
    // At least 1 ms, because callers read 0 as a spent budget.
    const std::int64_t share = std::max<std::int64_t>(1, std::min(cap_ms, free / sharers));
    reserved += share;
    ++inProgress;
    return share;
}

void PictureBudget::settle(std::int64_t reserved_ms, std::int64_t used_ms)
{
    std::lock_guard<std::mutex> guard(lock);
    reserved -= reserved_ms;
    --inProgress;
    used += std::max<std::int64_t>(0, used_ms);
    // Waiters for time and for memory share this condition variable, so waking just one could pick
    // a thread that still cannot proceed.
    settled.notify_all();
}

std::int64_t PictureBudget::unreserved_ms() const
{
    std::lock_guard<std::mutex> guard(lock);
    return exhausted ? 0 : std::max<std::int64_t>(0, total - used - reserved);
}

// The caller must hold lock.
std::int64_t PictureBudget::wallLeftLocked(Clock::time_point now) const
{
    Clock::duration spentWall = wallUsed;
    if (decoding > 0)
        spentWall += now - decodingSince;
    const std::int64_t spentMs = std::chrono::duration_cast<std::chrono::milliseconds>(spentWall).count();
    return std::max<std::int64_t>(0, wall_milliseconds() - spentMs);
}

std::int64_t PictureBudget::wall_left_ms() const
{
    std::lock_guard<std::mutex> guard(lock);
    return exhausted ? 0 : wallLeftLocked(Clock::now());
}

void PictureBudget::exhaust()
{
    std::lock_guard<std::mutex> guard(lock);
    exhausted = true;
    settled.notify_all();
}

bool PictureBudget::spent() const
{
    std::lock_guard<std::mutex> guard(lock);
    return exhausted;
}

std::string PictureBudget::refusal() const
{
    // A total of 3000 reads "3 s"; 1500 does not divide evenly and reads "1500 ms".
    const std::int64_t seconds = total / millisecondsPerSecond;
    const std::string amount =
        seconds * millisecondsPerSecond == total ? std::to_string(seconds) + " s" : std::to_string(total) + " ms";
    return "the request's pictures took more than their budget of " + amount +
           " of processor time ([pictures] requestSeconds)";
}

bool PictureBudget::reserve_memory(std::int64_t bytes)
{
    bytes = std::max<std::int64_t>(0, bytes);
    std::unique_lock<std::mutex> guard(lock);
    // Checked before waiting, since no release could ever make room for such a picture.
    if (bytes > memoryTotal)
        return false;
    // Those holding it are decoding: each lets go when its decoder answers, or is ended.
    settled.wait(guard, [&] { return exhausted || memoryHeld + bytes <= memoryTotal; });
    if (exhausted)
        return false;
    memoryHeld += bytes;
    return true;
}

void PictureBudget::release_memory(std::int64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    memoryHeld -= std::max<std::int64_t>(0, bytes);
    settled.notify_all();
}

std::string PictureBudget::memory_refusal(std::int64_t bytes) const
{
    // Rounds up, so one byte over 64 MiB reads as 65.
    const auto mebibytes = [](std::int64_t value) { return std::to_string((value + (1 << 20) - 1) >> 20); };
    return "decoding the picture needs " + mebibytes(bytes) +
           " MiB, more than the request's pictures may hold: " + mebibytes(memoryTotal) +
           " MiB ([pictures] requestMemory)";
}

}  // namespace SignPad
}  // namespace TORVEX
