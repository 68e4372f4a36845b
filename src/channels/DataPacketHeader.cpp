/*
 * Converts a header to and from its wire bytes with shifts, one byte at a time, so the result
 * depends on neither the machine's byte order nor the buffer's alignment.
 */
#include "channels/DataPacketHeader.h"

namespace {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void put32(std::uint8_t* out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get32(const std::uint8_t* in)
{
    // Widened before shifting, because a byte promotes to signed int and 0x80 shifted by 24 would
    // reach its sign bit.
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

void DataPacketHeader::writeTo(std::uint8_t* out) const
{
    put32(out, uId);
    put32(out + 4, uRemoteId);
    out[8] = static_cast<std::uint8_t>(uType);
    out[9] = static_cast<std::uint8_t>(uType >> 8);
    out[10] = 0;
    out[11] = 0;
    put32(out + 12, uLen);
}

DataPacketHeader DataPacketHeader::readFrom(const std::uint8_t* in)
{
    DataPacketHeader h;
    h.uId = get32(in);
    h.uRemoteId = get32(in + 4);
    h.uType = static_cast<std::uint16_t>(in[8] | (in[9] << 8));
    h.uLen = get32(in + 12);
    return h;
}
