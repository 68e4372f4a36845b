#pragma once

#include <QBasicTimer>
#include <QFile>
#include <QString>
#include <memory>

#include "base/Logger.h"

class QSettings;
namespace Platform {
class StdStreamCapture;
}

// The program's logger: writes records to the file named in the settings (INI group
// "logging"), rotates it by size into numbered backups "<name>.<n>", and takes in
// everything written to the standard output (as information) and error (as critical).
class FileLogger : public Varnook::Logger {
    Q_OBJECT
public:
    FileLogger(QSettings* settings, QObject* parent = nullptr);
    ~FileLogger() override;

    QString fileName;
    qint32 maxSize = 0;
    int maxBackups = 0;

    // Rotates now (used by the flush timer once the size limit is reached).
    void rotate();

protected:
    void write(const LogRecord& record) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void readSettings();
    void open();
    static void makePrivateFolders(const QString& folder);
    void close();

    QSettings* settings;
    std::unique_ptr<QFile> file;
    QBasicTimer flushTimer;
    QBasicTimer streamTimer;
    std::unique_ptr<Platform::StdStreamCapture> capture;
};
