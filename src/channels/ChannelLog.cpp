#include "channels/ChannelLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void toStandardError(ChannelLog::Level, const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}

bool acceptsAll(ChannelLog::Level)
{
    return true;
}

std::atomic<ChannelLog::Function> writer{toStandardError};
std::atomic<ChannelLog::Filter> filter{acceptsAll};

}  // namespace

void ChannelLog::setFunction(Function function, Filter accepts)
{
    // The filter first: a line between the two stores is filtered by the new rules.
    filter = function && accepts ? accepts : acceptsAll;
    writer = function ? function : toStandardError;
}

void ChannelLog::write(Level level, const char* format, ...)
{
    // Asked before formatting, so that a line nobody keeps costs no formatting.
    if (!filter.load()(level))
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    writer.load()(level, line);
}
