#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/PacketStreamOutput.h"

// How the bytes of one packet (what crosses a transport: a root packet's payload) are handed to
// a transport's stream. Packets follow one another with no other framing; the receiver cuts the
// stream with PacketStreamCutter.
namespace PacketStreamWriter {

// How long the TCP link waits for a packet's bytes to be written.
constexpr int TcpDrainTimeoutMs = 30000;
// The largest write the Citrix channel takes at once.
constexpr std::size_t ChannelWriteChunk = 4096;

// TCP link: the whole packet in one write, flushed, then up to drainTimeoutMs for the bytes to
// be written (a stream that takes only part at first gets the rest within the same time).
// False when the stream failed or the time ran out.
bool writeWhole(PacketStreamOutput& out, const std::uint8_t* data, std::size_t size,
                int drainTimeoutMs = TcpDrainTimeoutMs);

// Citrix channel: consecutive writes of at most ChannelWriteChunk bytes, each starting where the
// previous one ended, until all bytes are written. False when the stream failed.
bool writeInChunks(PacketStreamOutput& out, const std::uint8_t* data, std::size_t size);

}  // namespace PacketStreamWriter
