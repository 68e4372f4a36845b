#include "channels/ChannelsStartup.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "channels/ChannelLog.h"
#include "channels/DataPacketMetaType.h"

namespace {

void toProgramLog(ChannelLog::Level level, const char* line)
{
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
    logFormat(qtLevel, "%s", line);
}

}  // namespace

void setUpChannelsForQt()
{
    ChannelLog::setFunction(toProgramLog);
    registerDataPacketMetaType();
}
