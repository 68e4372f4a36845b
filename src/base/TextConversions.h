#pragma once

#include <string>
#include <vector>

// Conversions between the library's UTF-8 text and UTF-16 ("wide") text, and the
// hexadecimal forms of byte strings. Wide text is UTF-16 in char16_t units.

// UTF-8 to UTF-16. Invalid UTF-8 (bad lead or continuation byte, overlong form, surrogate
// code point, U+FFFE, U+FFFF, values above U+10FFFF) throws utf8::invalid_utf8, a truncated
// sequence utf8::not_enough_room.
std::u16string toWide(const std::string& text);
// The same for zero-terminated text; null gives empty text.
std::u16string toWide(const char* text);

// UTF-16 to UTF-8 when utf8 is set (a lone surrogate throws utf8::invalid_utf16, U+FFFE and
// U+FFFF throw utf8::invalid_code_point); otherwise each unit's low byte.
std::string toNarrow(const std::u16string& text, bool utf8 = true);
std::string toNarrow(const char16_t* text, bool utf8 = true);

// UTF-16 to UTF-8; text that does not convert throws std::range_error("bad conversion").
std::string wideToUtf8(const std::u16string& text);

using Bytes = std::vector<unsigned char>;

// Lower-case hexadecimal: "%02x" per byte when compact, else bytes separated by one blank.
std::string toHex(const Bytes& bytes, bool compact);
std::string toHex(const unsigned char* data, std::size_t size, bool compact);

// Value of one hexadecimal digit (either case), -1 for any other character.
int hexDigitValue(char c);

// Reads the separated form ("0a 1b:2c", either case); any malformed text leaves out empty.
// A trailing lone digit is dropped.
void hexToBytes(const std::string& text, Bytes& out);
