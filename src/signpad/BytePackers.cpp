/*
 * Converts numbers and texts to big-endian byte vectors and back. Three templates do the shifting
 * and slicing for both vector types, and the public functions add the width, the sign handling and
 * the range logging. Floats travel as their bit pattern through the four-byte integer path.
 */
#include "signpad/BytePackers.h"

#include <cstring>

#include "base/LogFormat.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

namespace {

// The most significant byte goes first: 258 with count 2 is shifted by 8 for the 1, then by 0 for
// the 2. Bits above count bytes are dropped.
template <typename Vector>
Vector packBigEndian(std::uint32_t value, int count)
{
    Vector out(count);
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<typename Vector::value_type>((value >> (8 * (count - 1 - i))) & 0xFF);
    return out;
}

// A vector shorter than count is read as far as it goes, so a single byte 1 read with count 2
// gives 1. The cast to unsigned char keeps a negative char from setting the higher bits.
template <typename Vector>
std::uint32_t readBigEndian(const Vector& v, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && i < v.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(v[i]);
    return value;
}

template <typename Vector>
Vector slice(const Vector& v, std::size_t from, std::size_t to)
{
    // An empty vector returns here, before size() - 1 below could wrap around.
    if (from > to || from >= v.size())
        return {};
    // An end past the last element is clamped: from 1 to 9 in five elements gives elements 1 to 4.
    if (to >= v.size())
        to = v.size() - 1;
    return Vector(v.begin() + from, v.begin() + to + 1);
}

}  // namespace

std::uint32_t float_to_ieee_bits(float f)
{
    // Negative zero compares equal to 0.0f, so its sign bit is dropped here.
    if (f == 0.0f)
        return 0;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float ieee_bits_to_float(std::uint32_t bits)
{
    if (bits == 0)
        return 0.0f;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Changes a in place and also returns a copy of the result.
ByteVector append_bytes(ByteVector& a, const ByteVector& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ByteVector short_to_bytes(int v)
{
    if (v < -32768 || v > 32767)
        log_iso_encoder(2, makeString("Number to big to serialize correctly in two bytes: ", v));
    // Negative values keep their two's complement bits: -2 becomes FF FE. An oversized 40000 is
    // logged and packed as 9C 40, which bytes_to_short reads as -25536.
    return packBigEndian<ByteVector>(static_cast<std::uint32_t>(v), 2);
}

ByteVector int_to_bytes(int v)
{
    return packBigEndian<ByteVector>(static_cast<std::uint32_t>(v), 4);
}

ByteVector float_to_bytes(float f)
{
    return int_to_bytes(static_cast<int>(float_to_ieee_bits(f)));
}

ByteVector string_to_bytes(const std::string& s)
{
    return ByteVector(s.begin(), s.end());
}

ByteVector bytes_slice(const ByteVector& v, std::size_t from, std::size_t to)
{
    return slice(v, from, to);
}

int bytes_to_short(const ByteVector& v)
{
    // The 16-bit cast restores the sign, so FF FE gives -2.
    return static_cast<std::int16_t>(readBigEndian(v, 2));
}

int bytes_to_int(const ByteVector& v)
{
    return static_cast<std::int32_t>(readBigEndian(v, 4));
}

std::string bytes_to_string(const ByteVector& v)
{
    return std::string(v.begin(), v.end());
}

float bytes_to_float(const ByteVector& v)
{
    return ieee_bits_to_float(readBigEndian(v, 4));
}

CharVector append_chars(CharVector& a, const CharVector& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

CharVector short_to_chars(int v)
{
    if (v < -32768 || v > 32767)
        log_iso_encoder(2, makeString("Signed number to big to serialize correctly in two char bytes: ", v));
    return packBigEndian<CharVector>(static_cast<std::uint32_t>(v), 2);
}

CharVector ushort_to_chars(unsigned v)
{
    if (v >= 65536u)
        log_iso_encoder(2, makeString("Unsigned number to big to serialize correctly in 2 bytes char vec: ", v));
    return packBigEndian<CharVector>(v, 2);
}

CharVector uint24_to_chars(unsigned v)
{
    // The limit is 2 to the power of 24; that value itself would be packed as three zero bytes.
    if (v >= 16777216u)
        log_iso_encoder(2,
                        makeString("Unsigned int number to big to serialize correctly in three bytes char vec: ", v));
    return packBigEndian<CharVector>(v, 3);
}

CharVector int_to_chars(int v)
{
    return packBigEndian<CharVector>(static_cast<std::uint32_t>(v), 4);
}

CharVector string_to_chars(const std::string& s)
{
    return CharVector(s.begin(), s.end());
}

CharVector chars_slice(const CharVector& v, std::size_t from, std::size_t to)
{
    return slice(v, from, to);
}

unsigned chars_to_ushort(const CharVector& v)
{
    return readBigEndian(v, 2);
}

unsigned chars_to_uint24(const CharVector& v)
{
    return readBigEndian(v, 3);
}

int chars_to_int(const CharVector& v)
{
    if (v.size() < 4) {
        log_iso_encoder(2, makeString("Trying to convert vector of size ", v.size(), "to int. Should be of size 4."));
        return 0;
    }
    return static_cast<std::int32_t>(readBigEndian(v, 4));
}

std::string chars_to_string(const CharVector& v)
{
    return std::string(v.begin(), v.end());
}

}  // namespace SignPad
}  // namespace TORVEX
