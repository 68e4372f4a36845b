#include "base/Logger.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QRecursiveMutex>
#include <atomic>

#include "base/LogRecord.h"
#include "platform/stdcapture/StdStreamCapture.h"

namespace {
std::atomic<Varnook::Logger*> g_installed{nullptr};
QLoggingCategory::CategoryFilter previousFilter = nullptr;

// Switches a category's levels off that the installed logger drops anyway (after the
// rules that were in force before, such as QT_LOGGING_RULES).
void categoryFilter(QLoggingCategory* category)
{
    if (previousFilter)
        previousFilter(category);
    const Varnook::Logger* logger = g_installed.load();
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        if (logger && !logger->accepts(type))
            category->setEnabled(type, false);
    }
}

// The logger is looked up under the loggers' lock, which its destruction takes too: a
// message from another thread while the logger goes either reaches it whole or finds none.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static QMutex nonRecursive;
    QMutexLocker outer(&logLock());
    Varnook::Logger* logger = g_installed.load();
    if (logger && !logger->accepts(type))
        return;  // dropped anyway: no copy
    if (logger && nonRecursive.tryLock()) {
        logger->log(type, message, QString::fromUtf8(context.file ? context.file : ""),
                    QString::fromUtf8(context.function ? context.function : ""), context.line);
        nonRecursive.unlock();
    } else {
        // No logger, or a message from inside the logger itself: do not recurse.
        writeStandardError(message + "\n");
    }
}
}  // namespace

QRecursiveMutex& logLock()
{
    static QRecursiveMutex lock;
    return lock;
}

void writeStandardError(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    Platform::StdStreamCapture::writeOriginalError(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace Varnook {

Logger::Logger(QObject* parent)
    : QObject(parent),
      msgFormat(QStringLiteral("{timestamp} {type} {msg}")),
      timestampFormat(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
{
}

Logger::~Logger()
{
    uninstall();
    qDeleteAll(buffer);
}

void Logger::uninstall()
{
    QMutexLocker locker(&logLock());
    Logger* self = this;
    if (g_installed.compare_exchange_strong(self, nullptr)) {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::installFilter(previousFilter);
        previousFilter = nullptr;
    }
}

Logger* Logger::installed()
{
    return g_installed.load();
}

void Logger::installMsgHandler()
{
    const bool first = g_installed.exchange(this) == nullptr;
    qInstallMessageHandler(messageHandler);
    // Installing the filter applies it to every category there is.
    if (first)
        previousFilter = QLoggingCategory::installFilter(categoryFilter);
    else
        QLoggingCategory::installFilter(categoryFilter);
}

QString Logger::format(const LogRecord& record) const
{
    return record.toString(msgFormat, timestampFormat);
}

void Logger::log(int type, const QString& message, const QString& file, const QString& function, int line)
{
    if (!accepts(type))
        return;
    QMutexLocker locker(&logLock());
    if (bufferSize <= 0) {
        write(LogRecord(type, message, file, function, line));
        return;
    }
    buffer.append(new LogRecord(type, message, file, function, line));
    if (buffer.size() > bufferSize)
        delete buffer.takeFirst();
    if (type >= minLevel) {
        while (!buffer.isEmpty()) {
            LogRecord* r = buffer.takeFirst();
            write(*r);
            delete r;
        }
    }
}

void Logger::clear(bool, bool)
{
    QMutexLocker locker(&logLock());
}

void Logger::write(const LogRecord& record)
{
    writeStandardError(format(record));
}

}  // namespace Varnook
