#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "biometrics/fss/text_builder.h"

// Text forms of container bytes, narrow and UTF-16 alike.
namespace florentis {

// The container's Base64 form: lines of 19 groups (76 characters), each line, an empty last
// one included, ending in CR LF; the 1 or 2 bytes after the last full group follow as 2 or 3
// characters with "==" or "=" and no line end. Nothing is written for no bytes.
// The number of characters base64_to_text writes for length bytes.
std::size_t base64_text_length(std::size_t length);

template <typename CharT>
void base64_to_text(const std::uint8_t* bytes, std::size_t length, basic_text_builder<CharT>& out);

// Decodes Base64 text, skipping every character outside the alphabet (CR, LF, '=', others);
// a last group of 3 characters gives 2 bytes, of 2 characters 1 byte, of 1 nothing. out is
// replaced by the bytes; a null text leaves it as it was.
template <typename CharT>
void base64_from_text(const CharT* text, std::size_t length, std::vector<std::uint8_t>& out);

// Reads pairs of hex digits (high first) into out, up to count bytes, stopping at a NUL or
// at a pair with a non-digit. count becomes the number of bytes written; the result points
// after the last pair taken.
template <typename CharT>
const CharT* hex_from_text(const CharT* text, std::uint8_t* out, std::size_t& count);

// Two uppercase hex digits per byte, high nibble first.
template <typename CharT>
std::basic_string<CharT> hex_to_text(const std::uint8_t* bytes, std::size_t length);

}  // namespace florentis
