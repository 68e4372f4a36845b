#pragma once

#include <cstdint>

namespace florentis {

class byte_queue;

// Unsigned LEB128: groups of 7 bits, least significant first, bit 0x80 set on every byte
// but the last (0 -> 00, 300 -> AC 02, 4294967295 -> FF FF FF FF 0F).
void write_varint(byte_queue& out, std::uint64_t value);
void write_varint32(byte_queue& out, std::uint32_t value);

// Reads bytes while the queue has any; true at the first byte without 0x80, false when the
// queue runs out first (the bytes are consumed either way). Bits beyond bit 63 are dropped.
bool read_varint(byte_queue& in, std::uint64_t& value);
// read_varint keeping the low 32 bits.
bool read_varint32(byte_queue& in, std::uint32_t& value);

}  // namespace florentis
