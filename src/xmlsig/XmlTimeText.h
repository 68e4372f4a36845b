#pragma once

#include <ctime>
#include <string>

// The time texts of the XML time-stamp protocol. Times are UTC.

// Reads "%4d-%2d-%2dT%2d:%2d:%2d" (anything after the seconds, such as a fraction or "Z", is
// ignored) into time (year - 1900, month - 1, isdst -1). Fewer than six numbers: every field
// is 0; no error either way.
void parseXmlTime(const std::string& text, std::tm& time);

// "YYYY-MM-DDThh:mm:ssZ", 20 characters.
std::string formatXmlTime(const std::tm& time);

// "YYYY-MM-DD hh:mm:ss UTC", 23 characters.
std::string formatUtcTime(const std::tm& time);

// The time (UTC) as seconds since 1970.
std::time_t utcSeconds(const std::tm& time);

// True when the time (UTC) lies after now.
bool isFutureTime(const std::tm& time);
