/*
 * Writes and reads unsigned integers as 7-bit groups over a byte queue, the 32-bit forms passing
 * through the 64-bit ones.
 */
#include "biometrics/fss/varint.h"

#include "biometrics/fss/byte_queue.h"

namespace florentis {

void write_varint(byte_queue& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.put(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.put(static_cast<std::uint8_t>(value));
}

void write_varint32(byte_queue& out, std::uint32_t value)
{
    write_varint(out, value);
}

bool read_varint(byte_queue& in, std::uint64_t& value)
{
    value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    while (in.get(byte)) {
        // Shifting a 64-bit value by 64 or more is undefined, so once shift reaches 70 further
        // bytes are consumed but add nothing.
        if (shift < 64)
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
        if (shift < 64)
            shift += 7;
    }
    return false;
}

bool read_varint32(byte_queue& in, std::uint32_t& value)
{
    std::uint64_t wide = 0;
    const bool complete = read_varint(in, wide);
    value = static_cast<std::uint32_t>(wide);
    return complete;
}

}  // namespace florentis
