/*
 * Directs the global fileLogger to a file in a temporary folder, then reads that file back as
 * lines.
 */
#include "ToolLog.h"

#include <QFile>

#include "base/FileLogger.h"
#include "base/LogFormat.h"

ToolLog::ToolLog()
{
    settings = std::make_unique<QSettings>(dir.filePath("logging.ini"), QSettings::IniFormat);
    settings->setValue("fileName", dir.filePath("padtool.log"));
    settings->setValue("msgFormat", "{msg}");
    settings->sync();
    logger = std::make_unique<FileLogger>(settings.get());
    fileLogger = logger.get();
}

ToolLog::~ToolLog()
{
    finish();
}

std::vector<std::string> ToolLog::finish()
{
    // A second call, such as the destructor's after an explicit one, returns nothing.
    if (!logger)
        return {};
    // Cleared before the logger is destroyed, so the global does not point at a freed object.
    fileLogger = nullptr;
    logger.reset();
    std::vector<std::string> lines;
    QFile file(dir.filePath("padtool.log"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty() && line != "Logging is stopped!")
                lines.push_back(line.toStdString());
        }
    }
    return lines;
}
