#pragma once

#include <string>

namespace florentis {

// UTF-8 text for display (invalid sequences and lone surrogates become U+FFFD).
std::string utf16_to_utf8(const std::u16string& text);
// UTF-16 text from UTF-8 (invalid sequences become U+FFFD).
std::u16string utf8_to_utf16(const std::string& text);

}  // namespace florentis
