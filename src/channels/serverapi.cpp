#include "channels/serverapi.h"

#include <QtGlobal>

#include "base/LogFormat.h"

namespace {

// The name a protocol has in the session log lines; nullptr for the console and unknowns.
const char* remoteProtocolName(int protocol)
{
    switch (protocol) {
        case serverapi::ICA:
            return "CITRIX";
        case serverapi::RDP:
            return "RDP";
        case serverapi::PCoIP:
            return "PCoIP";
        case serverapi::Blast:
            return "BLAST";
        default:
            return nullptr;
    }
}

}  // namespace

serverapi& serverapi::instance()
{
    static serverapi state;
    return state;
}

void serverapi::initSessionProtocol()
{
    sessionOpen = true;
}

void serverapi::releaseSessionProtocol()
{
    sessionOpen = false;
}

serverapi::SplitMode serverapi::getSplitMode() const
{
    switch (ZENTRELMODE) {
        case SERVER:
        case FETCHER:
            return SplitMode::None;
        case CLIENT:
        case DESKTOP:
            return SplitMode::Both;
        case AUTO:
            break;
        default:
            logFormat(QtCriticalMsg, "This varnookMode is not defined: %d - defaults to SplitMode::Both", ZENTRELMODE);
            return SplitMode::Both;
    }
    if (sessionMode != ServerMode)
        return SplitMode::Both;
    const int peer = peerModeQuery ? peerModeQuery() : AUTO;
    if (peer == AUTO || peer == CLIENT) {
        logDebugFormat("getSplitMode(): SplitMode::None");
        return SplitMode::None;
    }
    if (peer == FETCHER) {
        logDebugFormat("getSplitMode(): SplitMode::Both");
        return SplitMode::Both;
    }
    logFormat(QtCriticalMsg, "Client is in unsupported varnookMode: %d - setting SplitMode::Both", peer);
    return SplitMode::Both;
}

bool serverapi::sessionConnected()
{
    const char* name = remoteProtocolName(sessionProtocol);
    if (!name)
        return false;
    logDebugFormat("Session connected: Connect %s protocol", name);
    // The Citrix and VMware transports are not part of this build: nothing can be re-opened.
    return false;
}

void serverapi::sessionDisconnected()
{
    const char* name = remoteProtocolName(sessionProtocol);
    if (!name)
        return;
    logDebugFormat("Session disconnected: Disconnect %s protocol", name);
}
