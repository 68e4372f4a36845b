#pragma once

#include <cstdint>
#include <utility>

namespace TORVEX {
namespace SignPad {

// One pen sample as a driver reports it: pad-screen pixels (STU), fractions of the pen
// display (local DTU, until the tablet manager scales them) or desktop pixels (mouse).
struct PenPoint {
    PenPoint(std::pair<float, float> xy, std::int32_t pressure, bool state)
        : x(xy.first), y(xy.second), pressure(pressure), state(state)
    {
    }

    float x;
    float y;
    std::int32_t pressure;
    bool state;  // the pen counts as touching
};

}  // namespace SignPad
}  // namespace TORVEX
