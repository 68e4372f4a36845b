#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Big-endian packing of integers, floats and texts into byte vectors and back. The "bytes"
// family (unsigned char) serves the pad messages, the "chars" family (char) the ISO/IEC
// 19794-7 records. Values that do not fit are logged through the ISO encoder front-end and
// truncated to their low bits; packing goes on.
namespace TORVEX {
namespace SignPad {

using ByteVector = std::vector<unsigned char>;
using CharVector = std::vector<char>;

// IEEE-754 single-precision bit pattern of f; both zeros give 0.
std::uint32_t float_to_ieee_bits(float f);
// The float of a bit pattern; 0 gives 0.0.
float ieee_bits_to_float(std::uint32_t bits);

ByteVector append_bytes(ByteVector& a, const ByteVector& b);
ByteVector short_to_bytes(int v);
ByteVector int_to_bytes(int v);
ByteVector float_to_bytes(float f);
ByteVector string_to_bytes(const std::string& s);
// Elements from index `from` to index `to`, both included.
ByteVector bytes_slice(const ByteVector& v, std::size_t from, std::size_t to);
// The readers need at least 2 (short) or 4 (int, float) bytes; callers check lengths first.
int bytes_to_short(const ByteVector& v);
int bytes_to_int(const ByteVector& v);
std::string bytes_to_string(const ByteVector& v);
float bytes_to_float(const ByteVector& v);

CharVector append_chars(CharVector& a, const CharVector& b);
CharVector short_to_chars(int v);
CharVector ushort_to_chars(unsigned v);
CharVector uint24_to_chars(unsigned v);
CharVector int_to_chars(int v);
CharVector string_to_chars(const std::string& s);
CharVector chars_slice(const CharVector& v, std::size_t from, std::size_t to);
unsigned chars_to_ushort(const CharVector& v);
unsigned chars_to_uint24(const CharVector& v);
// A vector shorter than 4 chars is logged and gives 0.
int chars_to_int(const CharVector& v);
std::string chars_to_string(const CharVector& v);

}  // namespace SignPad
}  // namespace TORVEX
