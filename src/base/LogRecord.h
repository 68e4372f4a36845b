#pragma once

#include <QDateTime>
#include <QString>

// One log message with everything a record pattern can show.
class LogRecord {
public:
    LogRecord(int type, const QString& message, const QString& file, const QString& function, int line);

    // The record formatted after pattern (see Varnook::Logger for the placeholders),
    // followed by one line feed.
    QString toString(const QString& pattern, const QString& timestampFormat) const;

    static QString typeWord(int type);

    QDateTime timestamp;
    int type;
    quint64 threadId;
    QString message;
    QString file;
    QString function;
    int line;
};
