#pragma once

#include <cstdint>
#include <string>

#include "records/Image.h"
#include "records/Rectangle.h"

// One signature field of a document (JSON object "id", "page", "rectangle", "image",
// "status").
struct SignatureEntry {
    std::string id;
    std::int32_t page = 1;
    Rectangle rectangle;
    Image image;                     // receives the captured signature
    std::int32_t status = 0;         // 1 signed, 2 waiting for a signature
    std::int32_t documentIndex = 0;  // set by the viewer: -1 the request's own, else the DocumentEntry
};
