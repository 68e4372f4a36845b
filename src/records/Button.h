#pragma once

#include <cstdint>
#include <string>

#include "records/Image.h"
#include "records/Rectangle.h"

// A button of the render or the signing window (JSON object "action", "position",
// "rectangle", "label", "image").
struct Button {
    std::int32_t action = 0;    // ButtonAction code
    std::int32_t position = 0;  // SignPadWindow code
    std::string label;
    Rectangle rectangle{-1.0, -1.0, 0.1, 0.1};
    Image image;
};
