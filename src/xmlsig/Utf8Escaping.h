#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <xercesc/util/XMLUniDefs.hpp>
#include <xercesc/util/XercesDefs.hpp>

// XMLCh text written as UTF-8 with XML's escapes, a piece at a time straight into a buffer.
// Text and attribute values escape as both the serializer and canonical XML do: "&amp;",
// "&lt;" and "&#xD;" in both, "&gt;" in text, "&quot;", "&#x9;" and "&#xA;" in attribute values.
namespace utf8Escaping {

enum class Escapes { None, Text, Attribute };

// Characters XML 1.0 cannot hold (control characters, unpaired surrogates, U+FFFE and U+FFFF):
// refused, as the serializer does, or written as they stand (a surrogate as its own three bytes),
// as the canonicalizer does.
enum class Unwritable { Refuse, Write };

// For each ASCII character, whether it is written as it stands (printable and left alone by
// the escapes), by kind of escapes.
using PlainTable = std::array<bool, 0x80>;

constexpr PlainTable plainCharacters(Escapes escapes)
{
    PlainTable plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c)
        plain[c] = true;
    if (escapes != Escapes::None) {
        plain[xercesc::chAmpersand] = false;
        plain[xercesc::chOpenAngle] = false;
        plain[escapes == Escapes::Text ? xercesc::chCloseAngle : xercesc::chDoubleQuote] = false;
    }
    return plain;
}

inline constexpr PlainTable plainAsIs = plainCharacters(Escapes::None);
inline constexpr PlainTable plainInText = plainCharacters(Escapes::Text);
inline constexpr PlainTable plainInAttribute = plainCharacters(Escapes::Attribute);

// The code units converted at a time by `putUnits`: each takes at most six bytes ("&quot;";
// three for a character beyond ASCII, four for a pair of surrogates), and a block of plain
// ASCII may run up to eight units past the count and write eight bytes beyond its own.
constexpr std::size_t unitsAtATime = 256;
constexpr std::size_t mostBytesPerUnit = 6;
constexpr std::size_t blockUnits = 8;
constexpr std::size_t roomForUnits = (unitsAtATime + blockUnits) * mostBytesPerUnit;

inline char* putBytes(char* to, const char* bytes, std::size_t length)
{
    std::memcpy(to, bytes, length);
    return to + length;
}

// A code point from U+0080 up.
inline char* putCodePoint(char* to, std::uint32_t code)
{
    if (code < 0x800) {
        *to++ = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (code >> 12));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (code >> 18));
        *to++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *to++ = static_cast<char>(0x80 | (code & 0x3F));
    return to;
}

// The code unit at p that does not stand as it is, escaped or as UTF-8 (with the unit after it
// for a pair of surrogates, leaving p on that one); null for a character refused.
inline char* putSpecial(const XMLCh*& p, char* to, Escapes escapes, Unwritable unwritable)
{
    using namespace xercesc;
    const XMLCh c = *p;
    const bool refuse = unwritable == Unwritable::Refuse;
    if (c < 0x80) {
        if (refuse && c < 0x20 && c != chHTab && c != chLF && c != chCR)
            return nullptr;
        if (escapes == Escapes::None) {
            *to++ = static_cast<char>(c);
            return to;
        }
        switch (c) {
            case chAmpersand:
                return putBytes(to, "&amp;", 5);
            case chOpenAngle:
                return putBytes(to, "&lt;", 4);
            case chCloseAngle:
                return putBytes(to, "&gt;", 4);
            case chDoubleQuote:
                return putBytes(to, "&quot;", 6);
            case chCR:
                return putBytes(to, "&#xD;", 5);
            case chLF:
                if (escapes == Escapes::Attribute)
                    return putBytes(to, "&#xA;", 5);
                *to++ = '\n';
                return to;
            case chHTab:
                if (escapes == Escapes::Attribute)
                    return putBytes(to, "&#x9;", 5);
                *to++ = '\t';
                return to;
            default:
                *to++ = static_cast<char>(c);
                return to;
        }
    }
    std::uint32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        code = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
    } else if (refuse && ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)) {
        return nullptr;
    }
    return putCodePoint(to, code);
}

// Text is mostly runs of plain ASCII, taken eight code units at a time: how many of the eight
// units at p stand as they are before the first that does not, their bytes written at `to` (with
// up to eight bytes more, which what follows overwrites). Without SSE2, none: the caller takes
// the units one at a time.
inline std::size_t plainUnits(const XMLCh* p, char* to, Escapes escapes)
{
#if defined(__SSE2__)
    using namespace xercesc;
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: units from 0x8000 up count as below 0x20.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F)));
    if (escapes != Escapes::None) {
        const XMLCh third = escapes == Escapes::Text ? chCloseAngle : chDoubleQuote;
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(chAmpersand)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(chOpenAngle)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(third))));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
    const int mask = _mm_movemask_epi8(special);
    return mask == 0 ? blockUnits : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) / 2);
#else
    (void)p;
    (void)to;
    (void)escapes;
    return 0;
#endif
}

// Converts up to about `unitsAtATime` code units of the text at p, stopping at its terminator,
// into `to` (which has `roomForUnits` bytes), and leaves p after them; the end of what was
// written, or null at a character refused. `end`, when past p, is where the text's terminator
// is: the units before it may be read a block at a time.
inline char* putUnits(const XMLCh*& p, const XMLCh* end, char* to, Escapes escapes, Unwritable unwritable)
{
    const PlainTable& plain = escapes == Escapes::None   ? plainAsIs
                              : escapes == Escapes::Text ? plainInText
                                                         : plainInAttribute;
    for (std::size_t units = 0; units < unitsAtATime && *p;) {
        if (end - p >= std::ptrdiff_t(blockUnits)) {
            const std::size_t plainCount = plainUnits(p, to, escapes);
            p += plainCount;
            to += plainCount;
            units += plainCount;
            if (plainCount > 0)
                continue;
        }
        const XMLCh c = *p;
        if (c < 0x80 && plain[c])
            *to++ = static_cast<char>(c);
        else if (!(to = putSpecial(p, to, escapes, unwritable)))
            return nullptr;
        ++p;
        ++units;
    }
    return to;
}

}  // namespace utf8Escaping
