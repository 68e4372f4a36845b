#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/PacketStreamCutter.h"

// The receiving side of a channel whose layer splits every write into chunks (the "ZENTREL"
// channel of the VMware bridge and of Remote Desktop): each read gives one chunk, an 8-byte
// header (32-bit length of the whole write, 32-bit flags, both little-endian) followed by up to
// 1600 data bytes. The data bytes are appended to the one reassembly buffer until a chunk's
// flags carry FlagLast; then the buffer is cut into packets.
//
// A chunk's data is what the read actually delivered after the header (never more than 1600
// bytes), whatever the header's length field claims. Headers of packets are judged as the
// bytes come in (see PacketStreamCutter). A write holds one packet, so a write whose chunks
// grow past one largest packet (the limit and a header) without the last flag is dropped with
// everything buffered; its further chunks are passed over until one ends it or starts a new
// write.
class PduStreamReader {
public:
    static constexpr std::size_t HeaderSize = 8;
    static constexpr std::size_t MaxChunkData = 1600;
    // The size of the buffer each read is made into.
    static constexpr std::size_t ReadSize = HeaderSize + MaxChunkData;
    static constexpr std::uint32_t FlagFirst = 0x01;
    static constexpr std::uint32_t FlagLast = 0x02;

    explicit PduStreamReader(std::uint32_t maxPayload = PacketStreamCutter::DefaultMaxPayload);

    // What one read delivered. A read of 8 bytes or fewer adds nothing. True when packets may be
    // taken now (the chunk ended a write).
    bool addRead(const std::uint8_t* read, std::size_t size);
    // The next complete packet once addRead() said so; false when there is none (or the stream
    // is broken).
    bool next(DataPacket& out);

    bool broken() const { return cutter.broken(); }
    std::uint32_t limit() const { return cutter.limit(); }
    // How many writes were dropped for growing past the bound.
    std::size_t droppedMessages() const { return dropped; }
    std::uint32_t announcedLength() const { return cutter.announcedLength(); }
    std::size_t buffered() const { return cutter.buffered(); }
    // Forgets everything buffered (read errors, disconnects).
    void clear();
    // Forgets everything buffered and passes over the rest of the current write (a broken
    // stream: what follows the bad header in that write is no packet).
    void dropWrite();

private:
    PacketStreamCutter cutter;
    bool cutting = false;
    // Data bytes since the last chunk that ended a write.
    std::size_t messageBytes = 0;
    bool discarding = false;
    bool lastChunkEnded = false;
    std::size_t dropped = 0;
};
