#pragma once

#include <cstddef>

// Base64 text of pictures and documents that came with a request, decoded as the service has
// always read it: every character outside the standard alphabet is skipped ("=" and line breaks
// too), and what a last group of fewer than four characters holds of whole bytes is kept. Whole
// groups of four go at once, and a text of megabytes in pieces side by side, so that a picture of
// megabytes is decoded at memory speed.
namespace TORVEX {
namespace SignPad {

// Decodes size characters of text into out, which holds at least base64_decoded_bound(size)
// bytes; returns the bytes written.
std::size_t base64_decode_into(const char* text, std::size_t size, char* out);

// Decodes whole groups of four characters of the alphabet from the start of text, up to size
// characters (rounded down to a group), stopping before the first group that holds another
// character; returns the bytes written (three for each group), `consumed` the characters.
std::size_t base64_decode_groups(const char* text, std::size_t size, char* out, std::size_t& consumed);

// Whether c is a character of the alphabet ("=" is not).
bool base64_in_alphabet(char c);

constexpr std::size_t base64_decoded_bound(std::size_t size)
{
    return size / 4 * 3 + 3;
}

}  // namespace SignPad
}  // namespace TORVEX
