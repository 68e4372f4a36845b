#pragma once

#include <cstdint>
#include <vector>

#include "signing/ImageInfo.h"
#include "signing/TextInfo.h"

// One visible appearance of a PDF signature.
struct VisualRepresentation {
    std::int32_t page = 0;  // counted from 1
    std::int32_t posX = 0;
    std::int32_t posY = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
    std::int32_t rgb = 0;  // background colour 0xRRGGBB
    std::vector<ImageInfo> images;
    std::vector<TextInfo> texts;
};
