#pragma once

#include <cstdint>
#include <functional>

namespace TORVEX {
namespace SignPad {

// Lets through at most one pen move per 10 ms, and only moves that change the rounded
// position by at least a pixel. The tick is a 32-bit millisecond counter that may wrap.
class MoveThinning {
public:
    MoveThinning();

    // True when the move to (x, y) passes; it then becomes the last one.
    bool accept(float x, float y);
    int last_x() const { return lastX; }
    int last_y() const { return lastY; }

    // The millisecond counter (by default the steady clock's); tests put their own.
    void set_tick_source(std::function<std::uint32_t()> source);

private:
    std::function<std::uint32_t()> tick;
    int lastX = 0;
    int lastY = 0;
    int threshold = 1;
    std::uint32_t lastTick = 0;
    std::uint32_t minInterval = 10;
};

}  // namespace SignPad
}  // namespace TORVEX
