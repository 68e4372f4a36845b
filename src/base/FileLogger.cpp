#include "base/FileLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSettings>
#include <QTimerEvent>
#include <cstdio>
#include <iostream>

#include "base/LogFormat.h"
#include "base/LogRecord.h"
#include "base/Settings.h"
#include "platform/stdcapture/StdStreamCapture.h"

FileLogger::FileLogger(QSettings* settings, QObject* parent) : Varnook::Logger(parent), settings(settings)
{
    readSettings();
    // The standard streams are drained by a reader thread into this logger. The timer
    // only pushes out what the C and C++ runtimes still hold in their buffers.
    capture = std::make_unique<Platform::StdStreamCapture>();
    capture->start([this](Platform::StdStreamCapture::Stream stream, const std::string& line) {
        const bool err = stream == Platform::StdStreamCapture::Stream::Error;
        log(err ? QtCriticalMsg : QtInfoMsg, QString::fromUtf8(line.data(), int(line.size())),
            err ? QStringLiteral("STDERR") : QStringLiteral("STDOUT"), QString(), 0);
    });
    streamTimer.start(100, this);
    flushTimer.start(1000, this);
}

FileLogger::~FileLogger()
{
    streamTimer.stop();
    flushTimer.stop();
    std::cout.flush();
    std::cerr.flush();
    // Drain what is still in the pipes before the file closes.
    capture->stop();
    QMutexLocker locker(&logLock());
    // Other threads may be about to log: they find no logger from here on.
    FileLogger* self = this;
    fileLogger.compare_exchange_strong(self, nullptr);
    uninstall();
    close();
}

void FileLogger::readSettings()
{
    QMutexLocker locker(&logLock());
    const QString previous = fileName;
    settings->sync();
    QString name = settings->value("fileName").toString();
    name.replace(QLatin1String("%data%"), writableDataLocation());
    if (!name.isEmpty() && QFileInfo(name).isRelative() && settings->format() != QSettings::NativeFormat) {
        const QString folder = QFileInfo(settings->fileName()).absolutePath();
        name = QFileInfo(QDir(folder), name).absoluteFilePath();
    }
    fileName = name;
    maxSize = settings->value("maxSize", 0).toInt();
    maxBackups = settings->value("maxBackups", 0).toInt();
    msgFormat = settings->value("msgFormat", "{timestamp} {type} {msg}").toString();
    timestampFormat = settings->value("timestampFormat", "yyyy-MM-dd hh:mm:ss.zzz").toString();
    minLevel = settings->value("minLevel", 0).toInt();
    bufferSize = settings->value("bufferSize", 0).toInt();
    if (fileName != previous) {
        writeStandardError(QStringLiteral("Logging to %1\n").arg(fileName));
        close();
        open();
    }
}

void FileLogger::open()
{
    if (fileName.isEmpty())
        return;
    const QFileInfo info(fileName);
    if (!info.dir().exists())
        makePrivateFolders(info.absolutePath());
    file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        file.reset();
        return;
    }
    // The log tells what was signed, by whom and from which pages: for the user's eyes only.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Creates folder and its missing parents; those created here are for the owner only
// (folders that already existed keep their mode).
void FileLogger::makePrivateFolders(const QString& folder)
{
    QStringList missing;
    for (QString path = QDir::cleanPath(folder); !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& path : missing) {
        if (!QDir().mkdir(path))
            return;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

void FileLogger::close()
{
    if (!file)
        return;
    // A line of its own: the next start appends its first record after it.
    file->write("Logging is stopped!\n");
    file->flush();
    file->close();
    file.reset();
}

void FileLogger::write(const LogRecord& record)
{
    if (file) {
        file->write(format(record).toLocal8Bit());
        // The flush timer pushes records out every second; a critical or fatal one goes out
        // at once, so that nothing of it is lost when the process ends right after it.
        if (record.type == QtCriticalMsg || record.type == QtFatalMsg)
            file->flush();
        if (file->error() != QFileDevice::NoError) {
            const QString error = file->errorString();
            qWarning("Cannot write to log file %s: %s", qPrintable(fileName), qPrintable(error));
            file->close();
            file.reset();
        }
    }
    if (!file)
        Varnook::Logger::write(record);
}

void FileLogger::rotate()
{
    int count = 0;
    while (QFile::exists(QStringLiteral("%1.%2").arg(fileName).arg(count + 1)))
        ++count;
    while (maxBackups > 0 && count >= maxBackups) {
        QFile::remove(QStringLiteral("%1.%2").arg(fileName).arg(count));
        --count;
    }
    for (int i = count; i >= 1; --i)
        QFile::rename(QStringLiteral("%1.%2").arg(fileName).arg(i), QStringLiteral("%1.%2").arg(fileName).arg(i + 1));
    QFile::rename(fileName, fileName + ".1");
}

void FileLogger::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == streamTimer.timerId()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::cout.flush();
        std::cerr.flush();
        return;
    }
    if (event->timerId() != flushTimer.timerId()) {
        Varnook::Logger::timerEvent(event);
        return;
    }
    QMutexLocker locker(&logLock());
    if (!file)
        return;
    file->flush();
    if (maxSize > 0 && file->size() >= maxSize) {
        close();
        rotate();
        open();
    }
}
