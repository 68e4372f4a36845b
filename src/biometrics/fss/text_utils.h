#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <memory>

// Small text helpers over NUL-terminated narrow and UTF-16 text. The null-safe ones treat a
// null text as smaller than any text and two nulls as equal.
namespace florentis {

inline int to_upper(char c)
{
    return std::toupper(static_cast<unsigned char>(c));
}
inline int to_upper(char16_t c)
{
    return static_cast<int>(std::towupper(c));
}
inline int to_lower(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}
inline int to_lower(char16_t c)
{
    return static_cast<int>(std::towlower(c));
}
inline bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
inline bool is_space(char16_t c)
{
    return std::iswspace(c) != 0;
}

// Units compare as unsigned values (a byte 0x80 sorts after 'z').
template <typename CharT>
inline std::uint32_t unit_value(CharT c)
{
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<CharT>>(c));
}

template <typename CharT>
std::size_t text_length(const CharT* text)
{
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// The first occurrence of pattern in text, or null; an empty pattern matches at the start.
template <typename CharT>
const CharT* find_text(const CharT* text, const CharT* pattern)
{
    if (!text || !pattern)
        return nullptr;
    for (const CharT* start = text;; ++start) {
        std::size_t i = 0;
        while (pattern[i] && start[i] == pattern[i])
            ++i;
        if (!pattern[i])
            return start;
        if (!*start)
            return nullptr;
    }
}

// find_text comparing the upper-case forms of the units.
template <typename CharT>
const CharT* find_text_nocase(const CharT* text, const CharT* pattern)
{
    if (!text || !pattern)
        return nullptr;
    for (const CharT* start = text;; ++start) {
        std::size_t i = 0;
        while (pattern[i] && start[i] && to_upper(start[i]) == to_upper(pattern[i]))
            ++i;
        if (!pattern[i])
            return start;
        if (!*start)
            return nullptr;
    }
}

// -1, 0 or 1, unit by unit as unsigned values.
template <typename CharT>
int compare_text(const CharT* a, const CharT* b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        const std::uint32_t x = unit_value(*a), y = unit_value(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

// compare_text over the lower-case forms of the first n units (all of them for n = -1).
template <typename CharT>
int compare_prefix_nocase(const CharT* a, const CharT* b, std::size_t n)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = to_lower(a[i]), y = to_lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}

template <typename CharT>
int compare_text_nocase(const CharT* a, const CharT* b)
{
    return compare_prefix_nocase(a, b, static_cast<std::size_t>(-1));
}

// compare_text over the first n units.
template <typename CharT>
int compare_prefix(const CharT* a, const CharT* b, std::size_t n)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = unit_value(a[i]), y = unit_value(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}

// A copy in a new array; null for null.
template <typename CharT>
std::unique_ptr<CharT[]> duplicate_text(const CharT* text)
{
    if (!text)
        return nullptr;
    const std::size_t n = text_length(text);
    std::unique_ptr<CharT[]> copy(new CharT[n + 1]);
    for (std::size_t i = 0; i <= n; ++i)
        copy[i] = text[i];
    return copy;
}

// True when text begins with pattern (false for a null text; an empty pattern matches).
template <typename CharT>
bool starts_with(const CharT* text, const CharT* pattern)
{
    if (!text)
        return false;
    if (!pattern)
        return true;
    for (; *pattern; ++text, ++pattern)
        if (*text != *pattern)
            return false;
    return true;
}

// 'A' + value when upper is set, else 'a' + value.
inline char letter_for(unsigned value, bool upper)
{
    return static_cast<char>((upper ? 'A' : 'a') + value);
}

}  // namespace florentis
