/*
 * Small text helpers on std::string: prefix and suffix tests, case changes, trimming, splitting,
 * and parsers for date-times and INI text. They work byte by byte and keep no state between calls.
 * The case-insensitive tests and the case changes share the ASCII helpers below, and parseIni
 * relies on trim for its lines and section names.
 */
#include "base/StringTools.h"

#include <cstdio>
#include <ctime>

namespace {

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalNoCase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace

bool startsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: the subtraction is unsigned and would wrap around for a
    // suffix longer than the text.
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && equalNoCase(text.data(), prefix.data(), prefix.size());
}

bool endsWithNoCase(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() &&
           equalNoCase(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

void toLowerInPlace(std::string& text)
{
    for (char& c : text)
        c = lowerAscii(c);
}

void toUpperInPlace(std::string& text)
{
    for (char& c : text)
        c = upperAscii(c);
}

std::string trim(const std::string& text, const std::string& chars)
{
    const std::size_t first = text.find_first_not_of(chars);
    // Only characters to strip, or empty text.
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> splitString(const std::string& text, char delimiter, bool skipEmpty)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Stops once start reaches the end, so "a,,b" gives a, an empty piece and b, but "a," gives
    // just a, and empty text gives no pieces even without skipEmpty.
    while (start < text.size()) {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (!skipEmpty || end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string qualifiedName(const char* prefix, const std::string& localName)
{
    if (prefix && *prefix)
        return std::string(prefix) + ":" + localName;
    return localName;
}

bool parseIsoDateTime(const std::string& text, std::int64_t& out)
{
    out = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Fewer than six numbers means failure, with out left at 0.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) < 6)
        return false;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies at that local time.
    tm.tm_isdst = -1;
    out = static_cast<std::int64_t>(std::mktime(&tm));
    return true;
}

// Lines end at line feeds (a carriage return stays part of the line). Each line is trimmed
// of blanks and tabs; "[name]" opens a section; any other line is split at its first "=":
// the key is "section.", the text before "=" as it stands, the value the rest of the line.
// Lines without "=" or with an empty value add nothing; the first value of a key stays.
std::map<std::string, std::string> parseIni(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trim(text.substr(start, end - start), " \t");
        start = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = trim(line, "[]");
            continue;
        }
        const std::size_t eq = line.find('=');
        // Tested before the substr below; "a=" is skipped here.
        if (eq == std::string::npos || eq + 1 == line.size())
            continue;
        // emplace does not overwrite, which keeps the first value. "a=b=c" in section s gives
        // "s.a" the value "b=c"; before any section the key starts with a dot.
        values.emplace(section + "." + line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

float toPixelValue(float value)
{
    return value;
}
