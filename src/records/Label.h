#pragma once

#include <cstdint>
#include <string>

#include "records/Rectangle.h"

// A text of the render or the signing window (JSON object "text", "rectangle", "position",
// "fontSize", "fontFace", "fontStyle", "color").
struct Label {
    std::string text;
    Rectangle rectangle;
    std::int32_t position = 0;  // SignPadWindow code
    std::int32_t fontSize = 0;
    std::string fontFace;
    std::int32_t fontStyle = 0;  // FontStyle code
    std::int32_t color = 0;      // 0xRRGGBB
};
