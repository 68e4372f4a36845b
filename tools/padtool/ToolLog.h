#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

class FileLogger;

// Collects what the libraries log while a subcommand runs, in a private file with bare
// messages. The logger takes over the standard streams while it runs: print after finish().
class ToolLog {
public:
    ToolLog();
    ~ToolLog();

    // Stops logging and returns the logged lines.
    std::vector<std::string> finish();

private:
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<FileLogger> logger;
};
