#pragma once

#include <QSettings>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "base/FileLogger.h"
#include "base/LogFormat.h"

// Installs a file logger that writes bare messages (or records in format) to a private file for
// the lifetime of the object; lines() stops it and returns the lines that begin with `prefix`.
class LogCapture {
public:
    explicit LogCapture(const QString& format = QStringLiteral("{msg}"))
    {
        const QString dir = TestEnv::makeDir("log");
        path = dir + "/zentrel.log";
        settings = std::make_unique<QSettings>(dir + "/logging.ini", QSettings::IniFormat);
        settings->setValue("fileName", path);
        settings->setValue("msgFormat", format);
        settings->sync();
        logger = std::make_unique<FileLogger>(settings.get());
        fileLogger = logger.get();
    }
    ~LogCapture() { stop(); }

    std::vector<std::string> lines(const std::string& prefix = "")
    {
        stop();
        return peek(prefix);
    }

    // The lines written so far, without stopping (every line is flushed as it is written).
    std::vector<std::string> peek(const std::string& prefix = "") const
    {
        std::vector<std::string> out;
        const QStringList all = QString::fromUtf8(TestEnv::readFile(path)).split('\n');
        for (const QString& line : all) {
            const std::string s = line.toStdString();
            if (s.compare(0, prefix.size(), prefix) == 0 && !(prefix.empty() && s.empty()))
                out.push_back(s);
        }
        return out;
    }

private:
    void stop()
    {
        if (!logger)
            return;
        fileLogger = nullptr;
        logger.reset();
    }

    QString path;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<FileLogger> logger;
};
