/*
 * Joins the channel core's log hook to the program's logger and registers the packet type with Qt.
 * Both log callbacks map levels through qtLevelOf, so the level a line is filtered by is also the
 * level it is written with.
 */
#include "channels/ChannelsStartup.h"

#include <QtGlobal>

#include "base/FileLogger.h"
#include "base/LogFormat.h"
#include "channels/ChannelLog.h"
#include "channels/DataPacketMetaType.h"

namespace {

int qtLevelOf(ChannelLog::Level level)
{
    // Preset to critical, so a value outside the enumerators is logged as critical too.
    int qtLevel = QtCriticalMsg;
    switch (level) {
        case ChannelLog::Level::Debug:
            qtLevel = QtDebugMsg;
            break;
        case ChannelLog::Level::Info:
            qtLevel = QtInfoMsg;
            break;
        case ChannelLog::Level::Warning:
            qtLevel = QtWarningMsg;
            break;
        case ChannelLog::Level::Critical:
            break;
    }
    return qtLevel;
}

void toProgramLog(ChannelLog::Level level, const char* line)
{
    logFormat(qtLevelOf(level), "%s", line);
}

// The program's logger drops lines below its level (and everything before it exists).
bool programLogAccepts(ChannelLog::Level level)
{
    // Loaded once, so the null test and the call use the same pointer.
    const FileLogger* logger = fileLogger.load();
    return logger && logger->accepts(qtLevelOf(level));
}

}  // namespace

void setUpChannelsForQt()
{
    ChannelLog::setFunction(toProgramLog, programLogAccepts);
    registerDataPacketMetaType();
}
