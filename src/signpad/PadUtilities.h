#pragma once

#include <string>
#include <vector>

// Small helpers of the pad library: trimming and splitting, UTF-8 and wide text, the hex
// forms of bytes, the workstation's network-card address and the names of user actions.
namespace TORVEX {
namespace SignPad {

std::string& trim_left(std::string& s);
std::string& trim_right(std::string& s);
std::string& trim(std::string& s);

// Parts between delimiters; a part before a delimiter is kept even when empty, the rest
// after the last delimiter only when it is not empty ("a-" gives only "a").
std::vector<std::string> split(const std::string& text, const std::string& delimiter);

// UTF-8 to wide (UTF-16) text and back; text that does not convert throws
// std::range_error("bad conversion").
std::u16string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::u16string& text);

// "%02X" per byte, joined by "-".
std::string bytes_to_hex(const unsigned char* bytes, std::size_t count);
// One hex digit, or two (16 × first + second); any other length logs and throws
// std::invalid_argument.
int hex_to_byte(const std::string& token);
// 0..15; any other character throws std::invalid_argument.
int hex_digit_value(char c);

// The hex texts of the wired Ethernet adapters that hold an IPv4 address, in the system's order.
std::vector<std::string> network_card_addresses();
// The bytes of the first of them; empty without one. A malformed token throws std::runtime_error.
std::vector<unsigned char> network_card_address_bytes();

// The name of an EventAction::ACTIONTYPE value, "unknow ACTIONTYPE" for any other.
std::string action_type_name(int value);

}  // namespace SignPad
}  // namespace TORVEX
