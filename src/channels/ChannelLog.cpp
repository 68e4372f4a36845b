#include "channels/ChannelLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void toStandardError(ChannelLog::Level, const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}

std::atomic<ChannelLog::Function> writer{toStandardError};

}  // namespace

void ChannelLog::setFunction(Function function)
{
    writer = function ? function : toStandardError;
}

void ChannelLog::write(Level level, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    writer.load()(level, line);
}
