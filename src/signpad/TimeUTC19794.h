#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace TORVEX {
namespace SignPad {

// The capture time of a signature in the 9-byte UTC form of ISO/IEC 19794: year (2 bytes),
// month, day, hour, minute, second, millisecond (2 bytes), big-endian; and the driver time
// stamp of the first sample.
class TimeUTC19794 {
public:
    // Takes the current time (one reading of the clock).
    explicit TimeUTC19794(int start_time);
    TimeUTC19794(int start_time, const std::vector<char>& bytes);

    // The 9 bytes of a point in time.
    static std::vector<char> bytes_for(std::chrono::system_clock::time_point when);

    std::vector<char> bytes() const;
    int value() const;
    // Calendar seconds (UTC) of the stored bytes, milliseconds dropped; the present time when
    // the bytes are not 9 long or do not convert (logged).
    std::int64_t to_time_t() const;

private:
    mutable std::mutex mutex;
    int start_time = 0;
    std::vector<char> time_bytes;
};

}  // namespace SignPad
}  // namespace TORVEX
