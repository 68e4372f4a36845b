#include "signpad/Stopwatch.h"

namespace TORVEX {
namespace SignPad {

Stopwatch::Stopwatch() : start(std::chrono::steady_clock::now()) {}

Stopwatch& Stopwatch::startup()
{
    static Stopwatch watch;
    return watch;
}

void Stopwatch::restart()
{
    std::lock_guard<std::mutex> guard(lock);
    start = std::chrono::steady_clock::now();
}

double Stopwatch::elapsedSeconds() const
{
    return elapsedMilliseconds() / 1000.0;
}

long long Stopwatch::elapsedMilliseconds() const
{
    std::lock_guard<std::mutex> guard(lock);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace SignPad
}  // namespace TORVEX
