#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// The next id for a dynamic channel of a remote pad: 10001, 10002 … (above the fixed
// channels 0 and 100); after 2^32 - 1 it starts again at 10000. The root channel's id 0xFFFF
// is never handed out. Any thread.
std::uint32_t next_dynamic_channel_id();

// Sets the counter (the last id handed out); for tests of the wrap-around.
void set_dynamic_channel_counter(std::uint32_t value);

}  // namespace SignPad
}  // namespace TORVEX
