#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/DataPacket.h"

// Cuts a received byte stream (plain concatenation of header + uLen payload bytes) back into
// packets. A header that announces more payload than the limit marks the stream as broken
// before anything is allocated for it; the owner then drops the link.
class PacketStreamCutter {
public:
    explicit PacketStreamCutter(std::uint32_t maxPayload) : maxPayload(maxPayload) {}

    void append(const std::uint8_t* data, std::size_t size);
    // The next complete packet; false when more bytes are needed or the stream is broken.
    bool next(DataPacket& out);
    // The uLen of the header that broke the stream (0 while it is sound).
    bool broken() const { return brokenLength != 0; }
    std::uint32_t announcedLength() const { return brokenLength; }
    std::size_t buffered() const { return buffer.size() - start; }
    void clear();

private:
    std::uint32_t maxPayload;
    std::uint32_t brokenLength = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t start = 0;  // bytes before it were handed out already
};
