#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>

class LogRecord;

namespace Varnook {

// Base logger: filters by level, optionally holds records back until one of high
// enough level arrives, and writes formatted records. This base writes to the
// standard error stream; FileLogger writes to a file.
//
// Pattern placeholders: {msg} {timestamp} {typeNr} {type} {file} {function} {line} {thread}.
class Logger : public QObject {
    Q_OBJECT
public:
    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    virtual void log(int type, const QString& message, const QString& file = QString(),
                     const QString& function = QString(), int line = 0);
    virtual void clear(bool buffer = true, bool variables = true);

    // Makes this the process's logger and routes Qt's messages to it. Qt's logging
    // categories follow minLevel, so that a filtered-out qCDebug costs one test.
    void installMsgHandler();

    // The installed logger, or null.
    static Logger* installed();

    // False when a record of this level would be dropped at once (no buffering and below
    // minLevel): the caller can skip formatting it. One comparison, no lock.
    bool accepts(int type) const
    {
        return bufferSize.load(std::memory_order_relaxed) > 0 || type >= minLevel.load(std::memory_order_relaxed);
    }

    QString msgFormat;
    QString timestampFormat;
    std::atomic<int> minLevel{0};
    std::atomic<int> bufferSize{0};

protected:
    // Stops routing messages here. A subclass calls it before it takes down what write()
    // needs, since by the time this base's destructor runs the subclass is gone.
    void uninstall();
    virtual void write(const LogRecord& record);
    QString format(const LogRecord& record) const;

private:
    QList<LogRecord*> buffer;
};

}  // namespace Varnook

// The process-wide recursive lock shared by the loggers.
class QRecursiveMutex;
QRecursiveMutex& logLock();

// Writes text to the standard error stream the process started with.
void writeStandardError(const QString& text);
