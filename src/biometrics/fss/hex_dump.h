#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace florentis {

// Debug dump of a block: lines of up to 16 bytes with the offset (4 hex digits), the bytes
// in uppercase hex in two groups of eight, and the printable characters ('.' for others).
// Nothing is written for an empty block; the stream's fill and flags are restored.
void hex_dump(std::ostream& out, const std::uint8_t* bytes, std::size_t length);

}  // namespace florentis
