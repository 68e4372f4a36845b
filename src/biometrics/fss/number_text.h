#pragma once

#include <cstdint>

// Number readers over NUL-terminated narrow and UTF-16 text. Each returns the position after
// the number; a null text gives the value 0 and a null result.
namespace florentis {

// Blanks (' ') skipped, an optional '-' or '+', then "0x"/"0X" for base 16, else base 10;
// digits are taken while valid. Values wrap around in 32 bits.
template <typename CharT>
const CharT* parse_int_text(const CharT* text, std::int32_t& value);

// The same without a sign.
template <typename CharT>
const CharT* parse_uint_text(const CharT* text, std::uint32_t& value);

// Blanks skipped; "0x"/"0X" reads an unsigned hex number; a text starting with '+', '-',
// '.' or a digit is read as a C floating-point number; anything else gives 0 and returns
// the text at that character.
template <typename CharT>
const CharT* parse_double_text(const CharT* text, double& value);

template <typename CharT>
const CharT* parse_float_text(const CharT* text, float& value);

}  // namespace florentis
