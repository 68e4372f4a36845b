#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/DataPacketHeader.h"

// One packet: the 16-byte header followed by `payload`. A value: copies copy the payload.
// After every operation here uLen equals the payload size.
struct DataPacket : DataPacketHeader {
    DataPacket() = default;
    // uId and uRemoteId 0; the text's bytes (no terminator) as payload.
    DataPacket(std::uint16_t type, const std::string& text);
    DataPacket(std::uint16_t type, const std::vector<std::uint8_t>& bytes);
    // The first 16 bytes of `buffer` as header, then at most uLen of the remaining bytes as
    // payload. Callers pass at least 16 bytes.
    DataPacket(const std::uint8_t* buffer, std::size_t length);

    // Nests the packet in itself: the header goes in front of the payload (the outer header
    // keeps uId, uRemoteId and uType; callers usually change uId afterwards).
    void wrap();
    // Takes the first 16 payload bytes as the new header; a payload shorter than that keeps
    // the header. uLen is the payload size afterwards either way.
    void unwrap();

    // Header and payload as they cross a transport.
    std::vector<std::uint8_t> bytes() const;

    std::vector<std::uint8_t> payload;
};
