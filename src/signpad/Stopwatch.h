#pragma once

#include <atomic>
#include <cstdint>

namespace TORVEX {
namespace SignPad {

// Measures time since a start point, kept in 100-ns ticks in one word that is read and replaced
// atomically, so any thread may read or restart it. The process-wide one counts from the
// service's start-up: the service host restarts it just before it initialises.
class Stopwatch {
public:
    Stopwatch();

    // The process-wide start-up stopwatch.
    static Stopwatch& startup();

    void restart();
    // Whole milliseconds (seconds) since the start point; with restart set the start point
    // then becomes now.
    std::uint64_t elapsed_milliseconds(bool restart = false);
    std::uint64_t elapsed_seconds(bool restart = false);

private:
    // Ticks elapsed since the start point, and with restart the start point moved to now.
    std::uint64_t elapsed_ticks(bool restart);

    std::atomic<std::int64_t> start;
};

}  // namespace SignPad
}  // namespace TORVEX
