/*
 * Thins a stream of pen moves by time first and by rounded distance second, measuring both from
 * the last move that passed.
 */
#include "signpad/MoveThinning.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace TORVEX {
namespace SignPad {

namespace {
std::uint32_t steadyTick()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

MoveThinning::MoveThinning() : tick(steadyTick), lastTick(steadyTick()) {}

void MoveThinning::set_tick_source(std::function<std::uint32_t()> source)
{
    tick = std::move(source);
    lastTick = tick();
}

bool MoveThinning::accept(float x, float y)
{
    const std::uint32_t now = tick();
    // With lastTick 4294967290 and now 5, lastTick becomes 5 and this move is refused; the next
    // can pass from tick 15. A refusal for distance leaves lastTick alone, so waiting time keeps
    // adding up.
    if (now < lastTick)
        lastTick = now;  // the counter wrapped
    std::uint32_t elapsed = now - lastTick;
    if (elapsed == 0)
        elapsed = 1;
    if (elapsed < minInterval)
        return false;
    const int rx = static_cast<int>(std::roundf(x));
    const int ry = static_cast<int>(std::roundf(y));
    if (std::abs(rx - lastX) < threshold && std::abs(ry - lastY) < threshold)
        return false;
    lastX = rx;
    lastY = ry;
    lastTick = now;
    return true;
}

}  // namespace SignPad
}  // namespace TORVEX
