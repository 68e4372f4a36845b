#pragma once

#include <cstdint>
#include <utility>

namespace TORVEX {
namespace SignPad {

// One pen sample kept for the biometric record. While capturing, x and y are pixels from the
// signing area's top-left corner; before encoding they are rescaled to tablet input units.
struct BiometricalPoint {
    BiometricalPoint(std::uint32_t time, std::pair<float, float> xy, std::int32_t pressure, std::uint8_t state)
        : time(time), x(xy.first), y(xy.second), pressure(pressure), state(state)
    {
    }

    std::uint32_t time;  // the driver's time stamp, ms
    float x;
    float y;
    std::int32_t pressure;
    std::uint8_t state;
};

}  // namespace SignPad
}  // namespace TORVEX
