/*
 * Converts between the protocol's time texts and broken-down UTC times, shifting years by 1900 and
 * months by 1 in both directions.
 */
#include "xmlsig/XmlTimeText.h"

#include <cstdio>

void parseXmlTime(const std::string& text, std::tm& time)
{
    time = std::tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) < 6)
        return;
    // The text "2024-03-05T10:20:30Z" gives tm_year 124 and tm_mon 2; tm_wday and tm_yday stay 0.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    time.tm_isdst = -1;
}

std::string formatXmlTime(const std::tm& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string formatUtcTime(const std::tm& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::time_t utcSeconds(const std::tm& time)
{
    // timegm normalises the structure it is handed, so it gets a copy and the caller's fields stay
    // as they were.
    std::tm copy = time;
    copy.tm_isdst = 0;
    return timegm(&copy);
}

bool isFutureTime(const std::tm& time)
{
    return utcSeconds(time) > std::time(nullptr);
}
