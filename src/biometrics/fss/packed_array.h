#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bit-packed form of an array of 32-bit values: the count N, the first value, and for
// N >= 2 a run width, a difference width, the packed length and the packed bits. The bits
// hold the differences between neighbours as runs: a header h > 0 stands for h + 1 equal
// differences (one stored), h = 0 for one difference, h < 0 for 1 + |h| differences stored
// one by one; headers and differences are signed fields of the two widths.
namespace florentis {

class byte_queue;

// The number of bits x needs in two's complement, at least 1 (1 -> 2, -1 -> 1, 0 -> 1).
unsigned signed_bit_width(std::int32_t x);

void pack_u32_array(const std::uint32_t* values, std::size_t count, byte_queue& out);

// Arrays longer than this are refused: a few bytes of runs can claim billions of values.
constexpr std::uint32_t max_packed_count = 1u << 20;

// Reads a packed array into values: 0 on success, 1 on bad input (a missing varint, fewer
// than 3 bytes where the widths must follow, fewer than L packed bytes, a width outside
// 1..32, more values than max_packed_count, or packed bits that end before N values).
// A count of 0 leaves values as they were; on failure values may be partly filled.
int unpack_u32_array(byte_queue& in, std::vector<std::uint32_t>& values);

}  // namespace florentis
