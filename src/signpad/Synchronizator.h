#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace TORVEX {
namespace SignPad {

// The meeting point of a thread that asks for work and the thread that does it. The worker
// releases parts, releases everything, or stores the exception that stopped it; the asker
// waits with a limit and a label for the log, and gets a stored exception rethrown.
class Synchronizator : public std::enable_shared_from_this<Synchronizator> {
public:
    static std::shared_ptr<Synchronizator> create(std::uint32_t max_parts);

    void release();
    void release_all();
    // Stores the exception (replacing an earlier one) and releases everything.
    void set_exception(std::exception_ptr exception);

    // Waits until parts_to_wait parts are done (at most the maximum; more is logged and
    // clamped) or timeout_ms passed; true when the wait took longer than the limit (logged
    // with the label). A stored exception is rethrown, on every wait.
    bool wait(std::uint32_t parts_to_wait, std::int32_t timeout_ms, const std::string& label);

private:
    explicit Synchronizator(std::uint32_t max_parts) : max_parts(max_parts) {}

    std::mutex mutex;
    std::condition_variable condition;
    std::int32_t parts_done = 0;
    const std::uint32_t max_parts;
    std::exception_ptr exception;
};

}  // namespace SignPad
}  // namespace TORVEX
