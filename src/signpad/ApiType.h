#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// The kinds of signing device.
enum APITYPE : std::int32_t { MOUSE = 0, STU = 1, DTU = 2 };

}  // namespace SignPad
}  // namespace TORVEX
