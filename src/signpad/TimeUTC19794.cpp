/*
 * Converts between clock time and the packed UTC byte form stored with a signature. A new object
 * packs the current time through bytes_for, while one built from existing bytes keeps them
 * unchecked. Their length is tested only when to_time_t decodes them, and it falls back to the
 * present time if decoding fails.
 */
#include "signpad/TimeUTC19794.h"

#include <ctime>

#include "base/LogFormat.h"
#include "signpad/BytePackers.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

TimeUTC19794::TimeUTC19794(int start_time)
{
    std::vector<char> bytes = bytes_for(std::chrono::system_clock::now());
    std::lock_guard<std::mutex> guard(mutex);
    this->start_time = start_time;
    time_bytes = std::move(bytes);
}

TimeUTC19794::TimeUTC19794(int start_time, const std::vector<char>& bytes) : start_time(start_time), time_bytes(bytes)
{
}

std::vector<char> TimeUTC19794::bytes_for(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
    long long millis = sinceEpoch % 1000;
    // Division and remainder truncate toward zero, so -1 ms gives 0 s and -1 ms; the correction
    // makes it -1 s and 999 ms, which is 23:59:59.999 on 31 December 1969.
    if (millis < 0) {  // before 1970: floor the seconds
        millis += 1000;
        --seconds;
    }
    std::tm utc{};
    // gmtime_r fills the caller's own struct, whereas gmtime would share a static buffer between
    // threads.
    gmtime_r(&seconds, &utc);
    std::vector<char> out = ushort_to_chars(static_cast<unsigned>(utc.tm_year + 1900));
    out.push_back(static_cast<char>(utc.tm_mon + 1));
    out.push_back(static_cast<char>(utc.tm_mday));
    out.push_back(static_cast<char>(utc.tm_hour));
    out.push_back(static_cast<char>(utc.tm_min));
    out.push_back(static_cast<char>(utc.tm_sec));
    append_chars(out, ushort_to_chars(static_cast<unsigned>(millis)));
    return out;
}

std::vector<char> TimeUTC19794::bytes() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return time_bytes;
}

int TimeUTC19794::value() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return start_time;
}

std::int64_t TimeUTC19794::to_time_t() const
{
    const std::time_t now = std::time(nullptr);
    if (time_bytes.size() != 9) {
        log_iso_encoder(2, makeString("ISO time_UTC_19794_ structure is ", time_bytes.size(),
                                      " bytes long instead of 9. Time can not be decoded!"));
        return now;
    }
    std::tm utc{};
    // tm counts years from 1900 and months from 0, reversing the offsets in bytes_for: a stored
    // 2024 becomes 124, a stored month 1 becomes 0.
    utc.tm_year = static_cast<int>(chars_to_ushort(time_bytes)) - 1900;
    // Going through unsigned char keeps bytes above 127 from turning negative where char is
    // signed.
    utc.tm_mon = static_cast<unsigned char>(time_bytes[2]) - 1;
    utc.tm_mday = static_cast<unsigned char>(time_bytes[3]);
    utc.tm_hour = static_cast<unsigned char>(time_bytes[4]);
    utc.tm_min = static_cast<unsigned char>(time_bytes[5]);
    utc.tm_sec = static_cast<unsigned char>(time_bytes[6]);
    // timegm may normalize the struct it is given, so it works on a copy and the log below still
    // shows the fields as decoded.
    std::tm probe = utc;
    const std::time_t result = timegm(&probe);
    if (result == static_cast<std::time_t>(-1)) {
        log_iso_encoder(2, makeString("Function mktime faield! Calendar time can not be represented: Y:", utc.tm_year,
                                      ", M:", utc.tm_mon, ", D:", utc.tm_mday, ", h", utc.tm_hour, ", m:", utc.tm_min,
                                      ", s:", utc.tm_sec));
        return std::time(nullptr);
    }
    return result;
}

}  // namespace SignPad
}  // namespace TORVEX
