#pragma once

// The channel core's log lines. The core links neither Qt nor the program's logging, so whoever
// links it (the service, the relay library, a tool) names the function that writes its lines;
// until one is named, lines go to standard error. Lines carry their own tag ("VC: ...").
namespace ChannelLog {

enum class Level { Debug, Info, Warning, Critical };

// Called with one complete line (no line break); may be called from any thread, also while the
// channel lock is held, so it must not call back into the channels.
using Function = void (*)(Level level, const char* line);

// Names the writer of every later line; null goes back to standard error.
void setFunction(Function function);

void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ChannelLog
