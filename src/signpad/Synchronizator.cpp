/*
 * Lets one thread wait, with a time limit, until others have reported a number of parts as done.
 * The count, the stored exception and the condition variable share one mutex. The count is never
 * reset, so an instance serves one piece of work, and a release that comes before the wait is not
 * lost.
 */
#include "signpad/Synchronizator.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

std::shared_ptr<Synchronizator> Synchronizator::create(std::uint32_t max_parts)
{
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<Synchronizator>(new Synchronizator(max_parts));
}

void Synchronizator::release()
{
    std::lock_guard<std::mutex> guard(mutex);
    ++parts_done;
    condition.notify_all();
}

void Synchronizator::release_all()
{
    std::lock_guard<std::mutex> guard(mutex);
    parts_done = static_cast<std::int32_t>(max_parts);
    condition.notify_all();
}

void Synchronizator::set_exception(std::exception_ptr stored)
{
    {
        // Stored before the release, so that a waiter woken by it already sees the exception. The
        // guard ends here because release_all locks the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(mutex);
        exception = stored;
    }
    release_all();
}

bool Synchronizator::wait(std::uint32_t parts_to_wait, std::int32_t timeout_ms, const std::string& label)
{
    // Keeps the instance alive during the wait; declared before the lock, it is let go only after
    // the mutex is unlocked.
    const std::shared_ptr<Synchronizator> self = weak_from_this().lock();
    if (parts_to_wait > max_parts)
        logTagged(2, "Synchronizator: ",
                  makeString("Synchronizator::wait(): ", label, ": ",
                             "defined parts_to_wait greater than max defined at Synchronizator creation: ",
                             parts_to_wait, ">", max_parts));
    const std::int32_t target = static_cast<std::int32_t>(std::min(parts_to_wait, max_parts));
    if (!self) {
        logFormat(QtCriticalMsg, "%s: Synchronizator: Can not wait, synchronizator instance is already destroyed!",
                  label.c_str());
        return false;
    }
    // Elapsed time on the steady clock: a step of the wall clock neither ends nor stretches a wait.
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and parts released earlier. A limit of zero or less
    // does not block.
    if (timeout_ms > 0)
        condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return parts_done >= target; });
    bool tooLong = false;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > std::chrono::milliseconds(std::max(timeout_ms, 0))) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        logFormat(QtCriticalMsg, "%s: Synchronizator: Waiting to long: %d ms, Stopped waiting to finish!",
                  label.c_str(), static_cast<int>(ms.count()));
        tooLong = true;
    }
    if (exception) {
        logFormat(QtCriticalMsg, "%s: Synchronizator::wait(): Exception was thrown!", label.c_str());
        std::rethrow_exception(exception);
    }
    return tooLong;
}

}  // namespace SignPad
}  // namespace TORVEX
