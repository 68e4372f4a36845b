#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/DataPacket.h"

// Cuts a received byte stream (plain concatenation of header + uLen payload bytes) back into
// packets: the one reassembly buffer of a connection or channel. Every header is judged as soon
// as its 16 bytes are in, before the bytes behind it are taken: one that announces more payload
// than the limit marks the stream as broken and the buffer is let go, so the buffer never holds
// more than the packets whose headers passed and the first 16 bytes of the next. The owner then
// drops the link.
class PacketStreamCutter {
public:
    static constexpr std::uint32_t DefaultMaxPayload = 16u * 1024u * 1024u;

    explicit PacketStreamCutter(std::uint32_t maxPayload = DefaultMaxPayload) : maxPayload(maxPayload) {}

    void append(const std::uint8_t* data, std::size_t size);
    // The next complete packet; false when more bytes are needed or the stream is broken.
    bool next(DataPacket& out);
    // The uLen of the header that broke the stream (0 while it is sound).
    bool broken() const { return brokenLength != 0; }
    std::uint32_t announcedLength() const { return brokenLength; }
    std::uint32_t limit() const { return maxPayload; }
    std::size_t buffered() const { return buffer.size() - start; }
    void clear();

private:
    // Judges the header at `judged` once its 16 bytes are in (and the ones after it that are
    // complete too); false when one breaks the stream.
    bool judge();

    std::uint32_t maxPayload;
    std::uint32_t brokenLength = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t start = 0;   // bytes before it were handed out already
    std::size_t judged = 0;  // where the first header not judged yet begins
};
