/*
 * Reads numbers from the front of NUL-terminated text and reports where each one stops. The
 * integer readers share one digit loop that picks the base from the prefix. The double reader
 * sends unsigned hex text to that loop and other numbers to strtod, and the float reader narrows
 * the double. A text without a number gives 0 and no error, so callers have to look at the
 * returned position.
 */
#include "biometrics/fss/number_text.h"

#include <cstdlib>
#include <string>

namespace florentis {

namespace {

template <typename CharT>
const CharT* skip_blanks(const CharT* text)
{
    while (*text == CharT(' '))
        ++text;
    return text;
}

// Returns -1 for a character that is no digit in the base. NUL is one of these, which is what
// stops read_digits at the end of the text.
int digit_value(std::uint32_t c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = static_cast<int>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
        v = static_cast<int>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
        v = static_cast<int>(c - 'A' + 10);
    return v;
}

template <typename CharT>
const CharT* read_digits(const CharT* text, std::uint32_t& value)
{
    unsigned base = 10;
    // text[1] is looked at only after a '0', so an empty text is not read past its NUL.
    if (text[0] == CharT('0') && (text[1] == CharT('x') || text[1] == CharT('X'))) {
        base = 16;
        text += 2;
    }
    value = 0;
    for (int d; (d = digit_value(static_cast<std::uint32_t>(*text), base)) >= 0; ++text)
        value = value * base + static_cast<std::uint32_t>(d);
    return text;
}

}  // namespace

template <typename CharT>
const CharT* parse_int_text(const CharT* text, std::int32_t& value)
{
    value = 0;
    if (!text)
        return nullptr;
    text = skip_blanks(text);
    bool negative = false;
    if (*text == CharT('-') || *text == CharT('+')) {
        negative = *text == CharT('-');
        ++text;
    }
    std::uint32_t magnitude = 0;
    text = read_digits(text, magnitude);
    // Negating in unsigned arithmetic avoids signed overflow: "-2147483648" has magnitude
    // 0x80000000, and 0u minus that gives the same bits, the smallest int32.
    value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    return text;
}

template <typename CharT>
const CharT* parse_uint_text(const CharT* text, std::uint32_t& value)
{
    value = 0;
    if (!text)
        return nullptr;
    return read_digits(skip_blanks(text), value);
}

template <typename CharT>
const CharT* parse_double_text(const CharT* text, double& value)
{
    value = 0;
    if (!text)
        return nullptr;
    text = skip_blanks(text);
    if (text[0] == CharT('0') && (text[1] == CharT('x') || text[1] == CharT('X'))) {
        std::uint32_t u = 0;
        text = parse_uint_text(text, u);
        value = u;
        return text;
    }
    const auto c = static_cast<std::uint32_t>(*text);
    // Without this test strtod would also accept "inf", "nan" and leading tabs.
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')))
        return text;
    // strtod reads ASCII only; a number never holds anything else.
    std::string narrow;
    for (const CharT* p = text; *p && static_cast<std::uint32_t>(*p) < 0x80; ++p)
        narrow += static_cast<char>(*p);
    char* end = nullptr;
    value = std::strtod(narrow.c_str(), &end);
    // The copy has one char per source character, so an offset in narrow is also the offset in
    // text. For a lone "+" strtod converts nothing and the offset is 0.
    return text + (end - narrow.c_str());
}

template <typename CharT>
const CharT* parse_float_text(const CharT* text, float& value)
{
    double wide = 0;
    text = parse_double_text(text, wide);
    value = static_cast<float>(wide);
    return text;
}

// The templates are defined in this file, so another character type needs its own instantiations
// here to link.
template const char* parse_int_text<char>(const char*, std::int32_t&);
template const char16_t* parse_int_text<char16_t>(const char16_t*, std::int32_t&);
template const char* parse_uint_text<char>(const char*, std::uint32_t&);
template const char16_t* parse_uint_text<char16_t>(const char16_t*, std::uint32_t&);
template const char* parse_double_text<char>(const char*, double&);
template const char16_t* parse_double_text<char16_t>(const char16_t*, double&);
template const char* parse_float_text<char>(const char*, float&);
template const char16_t* parse_float_text<char16_t>(const char16_t*, float&);

}  // namespace florentis
