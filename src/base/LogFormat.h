#pragma once

#include <atomic>
#include <cstdarg>
#include <sstream>
#include <string>

class QByteArray;
class QString;

// printf-style log front-ends. Each module prefixes its own tag and maps its own level
// numbers (0 information, 1 warning, 3 debug, any other critical) to Qt's message types.
// Messages are dropped (result 1) while no file logger exists.

class FileLogger;

// The process-wide file logger: set by start-up, cleared by shutdown; null before and after,
// when every front-end below writes nothing and returns 1.
extern std::atomic<FileLogger*> fileLogger;

// Whether a message of the Qt level would be written, for a caller whose text costs more to
// make than to drop.
bool logAccepts(int qtLevel);

int logFormatV(int qtLevel, const char* format, va_list args);
int logFormat(int qtLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));
int logDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Maps a module level to a Qt message type.
int moduleLevelToQt(int moduleLevel);

// Logs tag followed by text, exactly as given (no printf expansion).
int logTagged(int moduleLevel, const std::string& tag, const std::string& text);
int logMessage(int moduleLevel, const std::string& text);    // tag "Varnook: "
int logVcMessage(int moduleLevel, const std::string& text);  // tag "VC:"

// Text that came from outside (request lines, headers, paths, values of a request body)
// made safe for one log record: CR and LF become a backslash followed by "r" or "n", other
// control bytes a backslash, "x" and two hex digits, so nobody can forge a log line.
QString escapeForLog(const QString& text);
std::string escapeForLog(const std::string& text);
QByteArray escapeForLog(const QByteArray& text);

// Concatenates its arguments as a string stream would print them.
inline std::string makeString()
{
    return {};
}
template <typename... Args>
std::string makeString(const Args&... args)
{
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}
