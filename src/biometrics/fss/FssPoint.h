#pragma once

#include <cstdint>
#include <vector>

// One pen sample as the FSS container takes it.
struct FssPoint {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::int32_t pressure = 0;
    std::uint32_t time = 0;  // milliseconds, as stored in the sample
    bool pen_down = false;
    std::int32_t stroke_index = 0;
};

using FssStroke = std::vector<FssPoint>;
using FssStrokes = std::vector<FssStroke>;

// The digitizer's axes: maxima, pressure maximum, resolution and the drawing area's origin.
struct DigitizerCharacteristics {
    std::int32_t x_max = 0;
    std::int32_t y_max = 0;
    std::int32_t pressure_max = 0;
    std::int32_t resolution = 0;
    std::int32_t x_min = 0;
    std::int32_t y_min = 0;
};
