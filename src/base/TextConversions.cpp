/*
 * Converts text between UTF-8 and UTF-16 and bytes to and from hexadecimal. Both text directions
 * run through strict loops in the unnamed namespace that take one code point at a time, check it
 * and append it, throwing a utf8 library exception at the first bad one. The public functions add
 * the handling of null, the low-byte form and the change of exception type. Nothing is remembered
 * between calls.
 */
#include "base/TextConversions.h"

#include <utf8.h>

#include <cstdio>
#include <stdexcept>

namespace {

bool isNonCharacter(utf8::uint32_t cp)
{
    return cp == 0xFFFE || cp == 0xFFFF;
}

// Expects a code point that has already been checked; a surrogate passed in would be copied out as
// a lone unit.
void appendUtf16(std::u16string& out, utf8::uint32_t cp)
{
    if (cp > 0xFFFF) {
        // U+1F600 becomes 0xF600 here; its upper ten bits (0x3D) give 0xD83D and its lower ten
        // (0x200) give 0xDE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

std::u16string utf8ToUtf16(const char* begin, const char* end)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes make two units), so this one
    // reservation is enough.
    out.reserve(std::size_t(end - begin));
    for (const char* it = begin; it != end;) {
        const char* start = it;
        // The checked read moves it past the whole sequence, so start keeps the lead byte for the
        // exception below.
        const utf8::uint32_t cp = utf8::next(it, end);
        // The UTF-8 checker of the library accepts the two non-characters; this text
        // never carries them.
        if (isNonCharacter(cp))
            throw utf8::invalid_utf8(static_cast<utf8::uint8_t>(*start));
        appendUtf16(out, cp);
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* begin, const char16_t* end)
{
    std::string out;
    // Three bytes per unit is the upper bound: a single unit gives at most three, a surrogate pair
    // four for its two units.
    out.reserve(std::size_t(end - begin) * 3);
    for (const char16_t* it = begin; it != end; ++it) {
        utf8::uint32_t cp = *it;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The end test has to come before it[1] is read, or a high surrogate in last place
            // would read beyond the range.
            if (it + 1 == end || it[1] < 0xDC00 || it[1] > 0xDFFF)
                throw utf8::invalid_utf16(static_cast<utf8::uint16_t>(cp));
            // Undoes appendUtf16: 0xD83D, 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra increment skips the low surrogate, which would otherwise throw as a lone one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (it[1] - 0xDC00);
            ++it;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw utf8::invalid_utf16(static_cast<utf8::uint16_t>(cp));
        } else if (isNonCharacter(cp)) {
            throw utf8::invalid_code_point(cp);
        }
        utf8::append(cp, std::back_inserter(out));
    }
    return out;
}

}  // namespace

std::u16string toWide(const std::string& text)
{
    return utf8ToUtf16(text.data(), text.data() + text.size());
}

std::u16string toWide(const char* text)
{
    if (!text)
        return {};
    // The text ends at its first zero byte here, while the string overload also converts embedded
    // zeros.
    return toWide(std::string(text));
}

std::string toNarrow(const std::u16string& text, bool utf8)
{
    if (utf8)
        return utf16ToUtf8(text.data(), text.data() + text.size());
    std::string out;
    out.reserve(text.size());
    // Lossless only up to U+00FF: U+20AC leaves just 0xAC.
    for (char16_t unit : text)
        out += static_cast<char>(unit & 0xFF);
    return out;
}

std::string toNarrow(const char16_t* text, bool utf8)
{
    if (!text)
        return {};
    return toNarrow(std::u16string(text), utf8);
}

std::string wideToUtf8(const std::u16string& text)
{
    try {
        return utf16ToUtf8(text.data(), text.data() + text.size());
    } catch (const utf8::exception&) {
        throw std::range_error("bad conversion");
    }
}

std::string toHex(const unsigned char* data, std::size_t size, bool compact)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (!compact && i > 0)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string toHex(const Bytes& bytes, bool compact)
{
    return toHex(bytes.data(), bytes.size(), compact);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A three-state machine: two digits make a byte, then one separator must follow before the next
// pair. "0a1b" fails at '1', so the compact output of toHex reads back only for a single byte. A
// separator at the end is accepted. Each failure also discards the bytes read before it.
void hexToBytes(const std::string& text, Bytes& out)
{
    out.clear();
    if (text.empty())
        return;
    enum { First, Second, Separator } state = First;
    int high = 0;
    for (char c : text) {
        switch (state) {
            case First:
                high = hexDigitValue(c);
                if (high < 0) {
                    out.clear();
                    return;
                }
                state = Second;
                break;
            case Second: {
                const int low = hexDigitValue(c);
                if (low < 0) {
                    out.clear();
                    return;
                }
                out.push_back(static_cast<unsigned char>(high << 4 | low));
                state = Separator;
                break;
            }
            case Separator:
                if (c != ' ' && c != ':') {
                    out.clear();
                    return;
                }
                state = First;
                break;
        }
    }
}
