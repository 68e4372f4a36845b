#pragma once

#include <cstdint>
#include <set>
#include <string>

// One text line of a visible signature; the signing library expands placeholders in it.
struct TextInfo {
    std::string text;
    std::int32_t posX = 0;
    std::int32_t posY = 0;
    std::int32_t fontSize = 1;
    std::string fontFace;
    std::set<std::int32_t> fontFlags;  // 0 regular, 1 bold, 2 italic, 4 underline
};
