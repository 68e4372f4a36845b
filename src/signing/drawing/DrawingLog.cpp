/*
 * Formats debug lines printf-style and passes each to one process-wide sink, held in an atomic
 * pointer so that one thread may set it while others log.
 */
#include "signing/drawing/DrawingLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace PDF {

namespace {

std::atomic<void (*)(const char*)> logSink{nullptr};

}  // namespace

void drawingLog(const char* format, ...)
{
    void (*sink)(const char*) = logSink.load();
    if (!sink)
        return;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // Each vsnprintf pass uses up its argument list, so measuring and writing need one each.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length >= 0) {
        std::vector<char> line(std::size_t(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, again);
        sink(line.data());
    }
    va_end(again);
}

void setDrawingLogSink(void (*sink)(const char* line))
{
    logSink = sink;
}

}  // namespace PDF
