#pragma once

#include <cstdint>
#include <string>

// One picture of a visible signature, or the picture of a verified signature.
struct ImageInfo {
    std::string image;  // Base64 of the picture file
    std::int32_t posX = 0;
    std::int32_t posY = 0;
    std::int32_t scaleX = 100;  // percent
    std::int32_t scaleY = 100;
};
