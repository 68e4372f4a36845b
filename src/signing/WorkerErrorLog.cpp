/*
 * Turns the lines a worker process writes to standard error into single log records, through a
 * callback that formats each line with record before logging it.
 */
#include "signing/WorkerErrorLog.h"

#include <QString>
#include <QtGlobal>

#include "base/LogFormat.h"
#include "base/Logger.h"

Platform::Worker::ErrorLines WorkerErrorLog::of(const std::string& program)
{
    // Captures program by value, since the callback is used after the caller's reference may have
    // ended.
    return [program](const Platform::Worker::ErrorLine& line) {
        const std::string text = record(program, line);
        // Without a log (a program of the command line), its own standard error.
        if (logFormat(QtWarningMsg, "%s", text.c_str()) != 0 && !fileLogger.load())
            writeStandardError(QString::fromStdString(text + "\n"));
    };
}

std::string WorkerErrorLog::record(const std::string& program, const Platform::Worker::ErrorLine& line)
{
    std::string text = program + " " + std::to_string(line.pid) + ": " + escapeForLog(line.text);
    if (line.cut)
        text += " [cut]";
    if (line.last)
        text += " [the process's further output is not logged]";
    return text;
}
