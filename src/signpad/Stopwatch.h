#pragma once

#include <chrono>
#include <mutex>

namespace TORVEX {
namespace SignPad {

// Measures time since a start point; the process-wide one starts with the service.
class Stopwatch {
public:
    Stopwatch();

    // The process-wide start-up stopwatch.
    static Stopwatch& startup();

    void restart();
    double elapsedSeconds() const;
    long long elapsedMilliseconds() const;

private:
    mutable std::mutex lock;
    std::chrono::steady_clock::time_point start;
};

}  // namespace SignPad
}  // namespace TORVEX
