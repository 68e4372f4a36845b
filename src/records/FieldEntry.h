#pragma once

#include <cstdint>
#include <string>

#include "records/Rectangle.h"

// One form field of a document (JSON object "id", "type", "page", "rectangle", "value",
// "status").
struct FieldEntry {
    std::string id;
    std::int32_t page = 1;
    Rectangle rectangle;
    std::string type;
    std::int32_t status = 0;  // 0, 1 or 2
    std::string value;
};
