#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Comparison, case mapping, trimming and tokenising of UTF-8 byte strings, and the small
// parsers of date-time and INI text.
//
// Case mapping works on ASCII letters only and never touches the process's C locale, so it
// gives the same answer on every thread; bytes above 0x7F (parts of UTF-8 sequences) are
// left as they are, which is what a UTF-8 locale's tolower/toupper do with them.

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
bool startsWithNoCase(const std::string& text, const std::string& prefix);
bool endsWithNoCase(const std::string& text, const std::string& suffix);

void toLowerInPlace(std::string& text);
void toUpperInPlace(std::string& text);

// Removes leading and trailing characters that occur in chars.
std::string trim(const std::string& text, const std::string& chars = " \t");

// Pieces between delimiters; a delimiter at the very end gives no final empty piece.
std::vector<std::string> splitString(const std::string& text, char delimiter, bool skipEmpty);

// "prefix:localName", or localName alone when prefix is null or empty.
std::string qualifiedName(const char* prefix, const std::string& localName);

// Reads "%d-%d-%dT%d:%d:%d" as local time into seconds since 1970; a zone designator after
// the seconds is ignored. out is 0 and the result false when fewer than six numbers read.
bool parseIsoDateTime(const std::string& text, std::int64_t& out);

// INI text to a map of "section.key" to value (see the implementation for the exact rules).
std::map<std::string, std::string> parseIni(const std::string& text);

// The step through which the drawing surface passes scaled coordinates before it makes whole
// pixels of them; unchanged.
float toPixelValue(float value);
