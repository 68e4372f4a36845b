#pragma once

// The channel core's log lines. The core links neither Qt nor the program's logging, so whoever
// links it (the service, the relay library, a tool) names the function that writes its lines;
// until one is named, lines go to standard error. Lines carry their own tag ("VC: ...").
namespace ChannelLog {

enum class Level { Debug, Info, Warning, Critical };

// Called with one complete line (no line break); may be called from any thread, also while the
// channel lock is held, so it must not call back into the channels.
using Function = void (*)(Level level, const char* line);
// Whether a line of that level would be written at all; the same rules as for Function apply.
using Filter = bool (*)(Level level);

// Names the writer of every later line and, optionally, the filter asked before a line is
// formatted (none: every line is formatted and handed over); null goes back to standard error.
void setFunction(Function function, Filter accepts = nullptr);

// Formats and hands over the line only when the filter accepts its level.
void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ChannelLog
