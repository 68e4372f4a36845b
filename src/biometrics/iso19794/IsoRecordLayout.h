#pragma once

#include <cstddef>
#include <cstdint>

// Fixed parts of the ISO/IEC 19794-7 records this program writes and reads.
namespace TORVEX {
namespace SignPad {
namespace iso {

constexpr unsigned char format_identifier[4] = {0x53, 0x44, 0x49, 0x00};  // "SDI\0"
constexpr unsigned char version_number[4] = {0x30, 0x32, 0x30, 0x00};     // "020\0"
constexpr std::int32_t format_identifier_value = 1396984064;
constexpr std::int32_t version_number_value = 808595456;

constexpr std::size_t general_header_length = 15;
// Representation header, channel descriptions, point count and the extended-data length.
constexpr std::size_t representation_fixed_length = 48;
constexpr std::size_t bytes_per_sample = 8;
constexpr std::size_t time_length = 9;
// Signature number, type-name length, two resolution values, NIC length.
constexpr std::size_t extended_fixed_length = 7;

constexpr std::uint8_t technology_identifier = 1;

// Channel inclusion bits.
constexpr std::uint16_t channel_x = 0x8000;
constexpr std::uint16_t channel_y = 0x4000;
constexpr std::uint16_t channel_t = 0x0100;
constexpr std::uint16_t channel_f = 0x0040;

// Channel description preambles: which of scaling value, minimum and maximum follow.
constexpr std::uint8_t has_scaling = 0x80;
constexpr std::uint8_t has_minimum = 0x40;
constexpr std::uint8_t has_maximum = 0x20;
constexpr std::uint8_t preamble_scale_min_max = has_scaling | has_minimum | has_maximum;  // X, Y
constexpr std::uint8_t preamble_scale = has_scaling;                                      // T
constexpr std::uint8_t preamble_min_max = has_minimum | has_maximum;                      // F

}  // namespace iso
}  // namespace SignPad
}  // namespace TORVEX
