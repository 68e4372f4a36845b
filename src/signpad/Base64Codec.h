#pragma once

#include <string>
#include <vector>

// Base64 as the biometric records store it: the standard alphabet with "=" padding, a line
// feed after every 72 characters and one after the last group (so an input that fills its
// last line exactly ends with two). Decoding skips every character outside the alphabet.
// Empty input is logged as a warning and gives an empty result.
namespace TORVEX {
namespace SignPad {

std::vector<char> base64_encode(const unsigned char* data, std::size_t size);
std::vector<char> base64_encode(const std::vector<char>& bytes);
std::string base64_encode_string(const std::string& bytes);
std::string base64_encode_string(const unsigned char* data, std::size_t size);

std::vector<char> base64_decode(const std::vector<char>& text);
std::vector<char> base64_decode(const std::string& text);

}  // namespace SignPad
}  // namespace TORVEX
