#pragma once

#include <string>

// The relay library's log: a rotating file "linkward.log" (131072 bytes, 3 files) in
// "TORVEX/Zentrel/logs" under the user's data folder ($XDG_DATA_HOME, or ~/.local/share when
// that is unset, empty or relative). Without that folder the library logs nothing. Levels:
// 0 information, 1 warning, 2 critical, 3 debug.
namespace RelayLog {

// The sink: writes prefix + text as one line, flushed at once.
void log_message(int level, const std::string& prefix, const std::string& text);

// The front-end the relay's code logs through (printf-style, empty prefix).
void write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sends the channel core's lines to this log.
void takeChannelLog();

enum Level { Information = 0, Warning = 1, Critical = 2, Debug = 3 };

}  // namespace RelayLog
