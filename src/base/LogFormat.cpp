/*
 * Turns printf-style and tagged messages into text for the process-wide file logger. The variadic
 * functions hand their arguments to logFormatV, which formats them into a growing buffer; the
 * tagged ones protect percent signs first and then take the same path. Result 0 means handed over
 * or filtered out, 1 that there was no logger or the text could not be formatted. None of them
 * applies escapeForLog, so callers do that themselves for outside text.
 */
#include "base/LogFormat.h"

#include <QByteArray>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QString>
#include <atomic>
#include <cstdio>
#include <vector>

#include "base/FileLogger.h"

std::atomic<FileLogger*> fileLogger{nullptr};

// The logger is used under the loggers' lock, which its destruction takes too: a thread
// logging while it goes either reaches it whole or finds none.
bool logAccepts(int qtLevel)
{
    QMutexLocker locker(&logLock());
    FileLogger* logger = fileLogger;
    return logger && logger->accepts(qtLevel);
}

int logFormatV(int qtLevel, const char* format, va_list args)
{
    // Held until the logger has taken the text. The lock is recursive because the base logger's
    // log() takes it again on the same thread.
    QMutexLocker locker(&logLock());
    FileLogger* logger = fileLogger;
    if (!logger)
        return 1;
    if (!logger->accepts(qtLevel))
        return 0;  // filtered out: not even formatted
    std::vector<char> buffer(256);
    for (;;) {
        va_list copy;
        // vsnprintf uses up the list it is given, so each attempt needs a fresh copy.
        va_copy(copy, args);
        int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        // n leaves out the closing zero: 255 characters fit into 256 bytes, while 256 need the
        // next size, 512.
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) {
            logger->log(qtLevel, QString::fromUtf8(buffer.data(), n));
            return 0;
        }
        // The last attempt has 65536 bytes; a text that does not fit there, or a format that keeps
        // failing with a negative n, is given up.
        if (buffer.size() >= 65536)
            return 1;
        buffer.resize(buffer.size() * 2);
    }
}

int logFormat(int qtLevel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = logFormatV(qtLevel, format, args);
    va_end(args);
    return r;
}

int logDebugFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = logFormatV(QtDebugMsg, format, args);
    va_end(args);
    return r;
}

int moduleLevelToQt(int moduleLevel)
{
    switch (moduleLevel) {
        case 0:
            return QtInfoMsg;
        case 1:
            return QtWarningMsg;
        case 3:
            return QtDebugMsg;
        default:
            return QtCriticalMsg;
    }
}

int logTagged(int moduleLevel, const std::string& tag, const std::string& text)
{
    FileLogger* logger = fileLogger;
    if (!logger)
        return 1;
    if (!logger->accepts(moduleLevelToQt(moduleLevel)))
        return 0;
    // The text becomes a printf format below, so each percent sign is doubled: "50%" turns into
    // "50%%" and is logged as "50%".
    std::string escaped;
    const std::string joined = tag + text;
    escaped.reserve(joined.size() + 8);
    for (char c : joined) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return logFormat(moduleLevelToQt(moduleLevel), escaped.c_str());
}

int logMessage(int moduleLevel, const std::string& text)
{
    return logTagged(moduleLevel, "Varnook: ", text);
}

int logVcMessage(int moduleLevel, const std::string& text)
{
    return logTagged(moduleLevel, "VC:", text);
}

namespace {

// Appends text to out with CR, LF and the other control bytes written as escapes.
template <typename Out>
void appendEscaped(const char* text, size_t size, Out& out)
{
    for (size_t i = 0; i < size; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
        // bytes and break UTF-8 letters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string escapeForLog(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(text.data(), text.size(), out);
    return out;
}

QByteArray escapeForLog(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    appendEscaped(text.constData(), size_t(text.size()), out);
    return out;
}

QString escapeForLog(const QString& text)
{
    // The escapes are plain ASCII and replace single ASCII bytes, so multi-byte characters come
    // back whole.
    return QString::fromUtf8(escapeForLog(text.toUtf8()));
}
