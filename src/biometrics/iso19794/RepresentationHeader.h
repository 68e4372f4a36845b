#pragma once

#include <cstdint>
#include <vector>

namespace TORVEX {
namespace SignPad {

// One channel description of a record: its inclusion code (0x8000 X, 0x4000 Y, 0x100 T,
// 0x40 F), preamble, and the scaling value, minimum and maximum (0 where absent).
struct ChannelDescription {
    std::int32_t code = 0;
    std::int32_t preamble = 0;
    std::int32_t scaling = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

// The representation header of a decoded record, as read.
struct RepresentationHeader {
    std::uint32_t representation_length = 0;
    std::vector<char> time;  // the 9 capture-time bytes
    std::uint32_t technology = 0;
    std::uint32_t vendor = 0;
    std::uint32_t type = 0;
    std::uint32_t quality_blocks = 0;
    std::uint32_t channel_inclusion = 0;
    std::uint32_t number_of_sample_points = 0;
    std::vector<ChannelDescription> channels;
};

}  // namespace SignPad
}  // namespace TORVEX
