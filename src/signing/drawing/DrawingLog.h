#pragma once

namespace PDF {

// Debug lines of the drawing code, handed as whole lines to the sink the program has set (its
// process log); dropped while none is set. The drawing code may run in a module of its own,
// which must not carry a second copy of the program's logger.
void drawingLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setDrawingLogSink(void (*sink)(const char* line));

}  // namespace PDF
