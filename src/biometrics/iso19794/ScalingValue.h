#pragma once

#include <cstdint>

// The 16-bit scaling values of ISO/IEC 19794-7 channel descriptions:
// value = 2^(E - 16) x (1 + M / 2048), E the upper 5 bits, M the lower 11.
namespace TORVEX {
namespace SignPad {

// 100 -> 0xB480, 200 -> 0xBC80, 1000 -> 0xCFA0, 1 -> 0x8000. Values below 2^-16 or above
// 2^15 (and NaN), or a fraction that rounds up to 2048, throw ISOEncoderException.
std::uint16_t encode_scaling_value(float value);

double decode_scaling_value(std::uint16_t scaling);

}  // namespace SignPad
}  // namespace TORVEX
