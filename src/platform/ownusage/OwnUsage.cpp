#include "platform/ownusage/OwnUsage.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace Platform {
namespace OwnUsage {

namespace {

constexpr std::int64_t microsecondsPerSecond = 1000000;
constexpr std::int64_t nanosecondsPerMicrosecond = 1000;
constexpr std::int64_t bytesPerKiB = 1024;

// The one processor-time timer of the process, made on first use.
struct Timer {
    std::mutex lock;
    bool made = false;
    timer_t id{};
};

Timer& processTimer()
{
    static Timer timer;
    return timer;
}

}  // namespace

std::int64_t processorMicroseconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return 0;
    return std::int64_t(now.tv_sec) * microsecondsPerSecond + now.tv_nsec / nanosecondsPerMicrosecond;
}

bool endAfterProcessorTime(std::int64_t microseconds)
{
    Timer& timer = processTimer();
    std::lock_guard<std::mutex> guard(timer.lock);
    if (!timer.made) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        // Nothing in the process can catch or outlast it.
        event.sigev_signo = SIGKILL;
        if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer.id) != 0)
            return false;
        timer.made = true;
    }
    itimerspec when{};
    if (microseconds > 0) {
        when.it_value.tv_sec = time_t(microseconds / microsecondsPerSecond);
        when.it_value.tv_nsec = long((microseconds % microsecondsPerSecond) * nanosecondsPerMicrosecond);
    }
    return ::timer_settime(timer.id, 0, &when, nullptr) == 0;
}

std::int64_t residentBytes()
{
    static const std::string field = "VmRSS:";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0)
            return std::int64_t(std::strtoll(line.c_str() + field.size(), nullptr, 10)) * bytesPerKiB;
    }
    return 0;
}

}  // namespace OwnUsage
}  // namespace Platform
