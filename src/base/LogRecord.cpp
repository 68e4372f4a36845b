#include "base/LogRecord.h"

#include <QThread>

namespace {

// The local time of msecs since 1970. Looking the zone up costs more than the rest of a
// record, so each thread looks its offset from UTC up once per quarter of an hour (zone
// rules change only on such boundaries).
QDateTime localTime(qint64 msecs)
{
    constexpr qint64 quarterHour = 15 * 60 * 1000;
    thread_local qint64 validFrom = 0;
    thread_local qint64 validUntil = 0;
    thread_local int offset = 0;
    if (msecs < validFrom || msecs >= validUntil) {
        validFrom = msecs - msecs % quarterHour;
        validUntil = validFrom + quarterHour;
        offset = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
}

}  // namespace

LogRecord::LogRecord(int type, const QString& message, const QString& file, const QString& function, int line)
    : timestamp(localTime(QDateTime::currentMSecsSinceEpoch())),
      type(type),
      threadId(reinterpret_cast<quintptr>(QThread::currentThreadId())),
      message(message),
      file(file),
      function(function),
      line(line)
{
}

QString LogRecord::typeWord(int type)
{
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("DEBUG  ");
        case QtWarningMsg:
            return QStringLiteral("WARNING");
        case QtCriticalMsg:
            return QStringLiteral("CRITICAL");
        case QtFatalMsg:
            return QStringLiteral("FATAL  ");
        case QtInfoMsg:
            return QStringLiteral("INFO   ");
        default:
            return QString::number(type);
    }
}

QString LogRecord::toString(const QString& pattern, const QString& timestampFormat) const
{
    // The message goes in last, so that placeholder texts inside a message stay as written.
    static const QString msgMark = QStringLiteral("{msg}");
    QStringList pieces = (pattern + "\n").split(msgMark);
    for (QString& p : pieces) {
        if (p.contains(QLatin1String("{timestamp}")))
            p.replace(QLatin1String("{timestamp}"), timestamp.toString(timestampFormat));
        p.replace(QLatin1String("{typeNr}"), QString::number(type));
        p.replace(QLatin1String("{type}"), typeWord(type));
        p.replace(QLatin1String("{file}"), file);
        p.replace(QLatin1String("{function}"), function);
        p.replace(QLatin1String("{line}"), QString::number(line));
        p.replace(QLatin1String("{thread}"), QString::number(threadId).leftJustified(6, ' '));
    }
    return pieces.join(message);
}
