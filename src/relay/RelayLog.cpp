#include "relay/RelayLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "channels/ChannelLog.h"

namespace {

constexpr std::size_t kMaxFileSize = 131072;
constexpr std::size_t kMaxFiles = 3;
constexpr const char* kLogPath = "/TORVEX/Zentrel/logs/linkward.log";

std::mutex logMutex;
std::shared_ptr<spdlog::logger> logger;
bool gaveUp = false;
int attempts = 0;

// The user's data folder by the XDG rules: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; empty when that is not an existing folder.
std::string dataFolder()
{
    std::string folder;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') {
        folder = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return std::string();
        folder = std::string(home) + "/.local/share";
    }
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

// Under the lock: the logger, created on first use.
spdlog::logger* sink()
{
    if (logger || gaveUp)
        return logger.get();
    ++attempts;
    const std::string folder = dataFolder();
    if (folder.empty()) {
        gaveUp = true;
        return nullptr;
    }
    try {
        // Not registered with the logging library: the host process may use it too.
        logger = std::make_shared<spdlog::logger>(
            "rotating_logger",
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + kLogPath, kMaxFileSize, kMaxFiles));
    } catch (...) {
        // Tried again with the next line.
        logger.reset();
    }
    return logger.get();
}

void fromChannelLog(ChannelLog::Level level, const char* line)
{
    int relayLevel = RelayLog::Critical;
    switch (level) {
        case ChannelLog::Level::Debug:
            relayLevel = RelayLog::Debug;
            break;
        case ChannelLog::Level::Info:
            relayLevel = RelayLog::Information;
            break;
        case ChannelLog::Level::Warning:
            relayLevel = RelayLog::Warning;
            break;
        case ChannelLog::Level::Critical:
            break;
    }
    RelayLog::log_message(relayLevel, "", line);
}

}  // namespace

void RelayLog::log_message(int level, const std::string& prefix, const std::string& text)
{
    std::lock_guard<std::mutex> guard(logMutex);
    spdlog::logger* out = sink();
    if (!out)
        return;
    const std::string line = prefix + text;
    try {
        switch (level) {
            case Information:
            case Debug:
                out->info(line);
                break;
            case Warning:
                out->warn(line);
                break;
            case Critical:
                out->error(line);
                break;
            default:
                out->error("Unknown type: " + line);
                break;
        }
        out->flush();
    } catch (...) {
        // A full disk does not end the relay.
    }
}

void RelayLog::write(int level, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_message(level, "", line);
}

void RelayLog::takeChannelLog()
{
    ChannelLog::setFunction(fromChannelLog);
}
