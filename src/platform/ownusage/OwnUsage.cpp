#include "platform/ownusage/OwnUsage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace Platform {
namespace OwnUsage {

namespace {

constexpr std::int64_t microsecondsPerSecond = 1000000;
constexpr std::int64_t nanosecondsPerMicrosecond = 1000;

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
    // Opened once and read again from its start: a helper calls this first before it confines
    // itself, after which it may open nothing.
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return 0;
    char text[128];
    const ssize_t got = ::pread(statm, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // The size of the address space, then the resident pages.
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    const long long pages = std::strtoll(end, nullptr, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0;
}

long descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace OwnUsage
}  // namespace Platform
