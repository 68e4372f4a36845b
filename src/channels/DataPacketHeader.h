#pragma once

#include <cstddef>
#include <cstdint>

// The fixed 16-byte head of every packet between the two sides of a remote session and
// between the channel threads: all integers little-endian, the same bytes in memory as on
// the wire. Bytes 10..11 are reserved: written as zero, ignored when read.
struct DataPacketHeader {
    static constexpr std::size_t Size = 16;

    std::uint32_t uId = 0;        // channel id (0 command, 100 synchronized windows, 10001.. dynamic, 0xFFFF root)
    std::uint32_t uRemoteId = 0;  // correlation number; 0 unless a reply echoes a request
    std::uint16_t uType = 0;      // a VCMessageType on the channel level
    std::uint32_t uLen = 0;       // number of payload bytes after the header

    // Writes the 16 header bytes at `out`.
    void writeTo(std::uint8_t* out) const;
    // Reads the 16 header bytes at `in`.
    static DataPacketHeader readFrom(const std::uint8_t* in);
};
