#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "channels/DataPacket.h"

// Cuts a received byte stream (plain concatenation of header + uLen payload bytes) back into
// packets: the one reassembly state of a connection or channel. Every header is judged as soon
// as its 16 bytes are in, before the bytes behind it are taken: one that announces more payload
// than the limit marks the stream as broken and everything held is let go, so no more is held
// than the packets whose headers passed and the first 16 bytes of the next. The owner then
// drops the link.
//
// Payload bytes go straight into the packet being cut, never through an intermediate buffer,
// and a large remainder can be read into it directly (freeSpace/commit), so a big packet costs
// no copy beyond the one out of the socket.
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
    // Bytes taken in and not handed out yet (headers included).
    std::size_t buffered() const { return held; }
    void clear();

    // The payload bytes still missing from the packet being cut (0 while a header is awaited).
    std::size_t payloadMissing() const;
    // Room for the next `payloadMissing()` bytes inside the packet being cut; commit(n) takes
    // the first n written there as if appended. Only while payloadMissing() > 0.
    std::uint8_t* freeSpace();
    void commit(std::size_t n);

private:
    void takeHeader();
    void finishPacket();

    std::uint32_t maxPayload;
    std::uint32_t brokenLength = 0;
    std::uint8_t head[DataPacket::Size] = {};
    std::size_t headFill = 0;
    bool inPayload = false;
    DataPacket current;
    std::size_t payloadFill = 0;  // bytes of current.payload written (it may be sized ahead)
    std::deque<DataPacket> ready;
    std::size_t held = 0;
};
