/*
 * Finds out which remote protocol the desktop session runs over, opens the matching transport and
 * decides which side captures. Start-up goes through initSessionProtocol, which stores its finding
 * in sessionProtocol; release, reconnect and disconnect later pick their transport calls by that
 * field, so they depend on it having run. The split decision rests on other state, the configured
 * mode and the session mode, and asks the peer in just one combination of the two.
 */
#include "channels/serverapi.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "channels/BridgeChannelTransport.h"
#include "channels/CitrixChannelTransport.h"
#include "channels/LocalSocketTransport.h"
#include "channels/SessionHooks.h"
#include "channels/VCTcpVarnookServer.h"
#include "channels/VirtualChannel.h"
#include "platform/session/SessionMonitor.h"
#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/VChannel.h"

namespace {

// The name a protocol has in the session log lines; nullptr for the console and unknowns.
const char* remoteProtocolName(int protocol)
{
    // The nullptr result doubles as the test for "no remote transport": sessionConnected and
    // sessionDisconnected return at once on it, for ProtocolFailed as well as for Console.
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

// The protocol a host's name for it stands for; Console for names not known (logged).
int protocolNamed(const QString& name)
{
    static const struct {
        const char* name;
        int protocol;
    } names[] = {{"console", serverapi::Console},
                 {"ica", serverapi::ICA},
                 {"rdp", serverapi::RDP},
                 {"pcoip", serverapi::PCoIP},
                 {"blast", serverapi::Blast}};
    for (const auto& entry : names) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.protocol;
    }
    // The name is text from the settings, so it is escaped before it goes into the log line.
    logFormat(QtCriticalMsg, "querySessionProtocol(): unknown session protocol \"%s\", taken as the console",
              escapeForLog(name.toStdString()).c_str());
    return serverapi::Console;
}

}  // namespace

serverapi& serverapi::instance()
{
    static serverapi state;
    return state;
}

// Takes the protocol from the bridge or from the setting, never from both, and lets the Citrix
// library have a say only when that source ended in Console.
int serverapi::querySessionProtocol()
{
    logDebugFormat("querySessionProtocol(): Discovering session protocol...");
    int protocol = Console;
    if (Platform::Session::reportedProtocol().isEmpty()) {
        // Trimming makes a setting of blanks count as empty, which means the console without the
        // critical log line for an unknown name.
        const QString name = Setting::read(Setting::sessionProtocol).trimmed();
        protocol = name.isEmpty() ? Console : protocolNamed(name);
    } else {
        // A session host reports the protocol: the bridge answers it.
        namespace VChannel = Platform::VChannel;
        const VChannel::BridgeEntries& bridge = VChannel::bridgeEntries();
        char* answer = nullptr;
        std::uint32_t bytes = 0;
        // A failed query returns Console directly, so the Citrix library is not asked in that
        // case.
        if (!bridge.querySessionInformation(nullptr, VChannel::CurrentSession, VChannel::ClientProtocolTypeClass,
                                            &answer, &bytes)) {
            logFormat(QtCriticalMsg,
                      "querySessionProtocol(): WTSQuerySessionInformation did not succeed: GetLastError: %s",
                      VChannel::errorText(VChannel::lastError()));
            return Console;
        }
        // Only the first byte is read as the protocol number. The cast through uint8_t keeps it
        // from turning negative: 0xFF becomes 255 and not -1, which would equal ProtocolFailed. A
        // null or zero-length answer counts as Console.
        protocol = answer && bytes > 0 ? static_cast<int>(static_cast<std::uint8_t>(answer[0])) : int(Console);
        bridge.freeMemory(answer);
    }
    // The bridge does not see an ICA session: the Citrix host's library tells it.
    if (protocol == Console)
        protocol = citrixActiveProtocol();
    return protocol;
}

int serverapi::citrixActiveProtocol()
{
    namespace VChannel = Platform::VChannel;
    // An empty pointer is tried again on each query, so a library that could not be loaded earlier
    // can still be picked up later.
    if (!citrixLibrary)
        citrixLibrary = VChannel::HostLibrary::load();
    if (!citrixLibrary)
        return Console;
    const auto active = reinterpret_cast<VChannel::GetActiveProtocolFn>(citrixLibrary->lookup("WFGetActiveProtocol"));
    if (!active) {
        logFormat(QtCriticalMsg, "Session protocol: no WFGetActiveProtocol");
        return Console;
    }
    logFormat(QtInfoMsg, "Session protocol: funcWFGetActiveProtocol");
    // The number is handed on unchecked; one outside the known protocols ends in the default
    // branch of initSessionProtocol and becomes ProtocolFailed.
    return active(VChannel::CurrentSession);
}

int serverapi::initSessionProtocol()
{
    logDebugFormat("serverapi::initSessionProtocol()");
    int protocol = Console;
    if (ZENTRELMODE == CLIENT || ZENTRELMODE == FETCHER)
        logFormat(QtCriticalMsg, "Session protocol: varnook mode invalid: %d.", ZENTRELMODE);
    else
        protocol = querySessionProtocol();
    // Stored before the backend starts, so that code run by the hook already reads the detected
    // protocol. It is stored again at the end because opening the transport can turn it into
    // ProtocolFailed.
    sessionProtocol = protocol;

    if (const auto& start = SessionHooks::installed().startBackend)
        start();

    switch (protocol) {
        case Console:
            // In modes SERVER and DESKTOP a console session gets no listener. tcpServer then stays
            // null, yet the protocol is still Console and counts as initialized.
            if (ZENTRELMODE == AUTO || ZENTRELMODE == CLIENT || ZENTRELMODE == FETCHER) {
                tcpServer = new VCTcpVarnookServer(VCTcpVarnookServer::configuredPort());
                logFormat(QtInfoMsg, "Session protocol: Console");
            } else {
                logFormat(QtInfoMsg, "Session protocol: disabled incoming connections.");
            }
            break;
        case ICA:
            logFormat(QtInfoMsg, "Session protocol: ICA");
            // The packet sizes and the parking limit are set before the transport is opened, so
            // they are in place when the first data can pass.
            ctxSetMaxPacketSize(LocalSocketTransport::configuredMaxPacketSize());
            rootVirtualChannel()->setParkingLimit(LocalSocketTransport::configuredParkingLimit());
            rootVirtualChannel()->setMaxPacketSize(LocalSocketTransport::configuredMaxPacketSize());
            // The two transports report success differently: 1 here, 2 from rdpFetcherInit below.
            if (ctxFetcherInit(citrixLibrary.get(), false) != 1)
                protocol = ProtocolFailed;
            break;
        case RDP:
        case PCoIP:
        case Blast:
            logFormat(QtInfoMsg, "Session protocol: %s",
                      protocol == RDP     ? "RDP"
                      : protocol == PCoIP ? "PCoIP"
                                          : "Blast");
            rdpSetMaxPacketSize(LocalSocketTransport::configuredMaxPacketSize());
            rootVirtualChannel()->setParkingLimit(LocalSocketTransport::configuredParkingLimit());
            rootVirtualChannel()->setMaxPacketSize(LocalSocketTransport::configuredMaxPacketSize());
            if (rdpFetcherInit() != 2)
                protocol = ProtocolFailed;
            break;
        default:
            logFormat(QtCriticalMsg, "Unknown desktop session protocol: %d", protocol);
            protocol = ProtocolFailed;
            break;
    }
    sessionProtocol = protocol;
    if (protocol == ProtocolFailed)
        logFormat(QtCriticalMsg, "Failed to init session protocol!");
    else
        logFormat(QtInfoMsg, "Session protocol successfully initialized!");
    return protocol;
}

// Undoes initSessionProtocol: the transport goes first and the backend stops last, so the backend
// is still running while the transport closes.
void serverapi::releaseSessionProtocol()
{
    logDebugFormat("releaseSessionProtocol()");
    // The pointer is tested too, since a console session may have been set up without a listener.
    // Clearing it after the delete makes a second call skip this block.
    if (sessionProtocol == Console && tcpServer) {
        tcpServer->stop();
        delete tcpServer;
        tcpServer = nullptr;
        logFormat(QtInfoMsg, "releaseSessionProtocol(): Release session protocol: no server");
    }
    if (sessionProtocol == ICA) {
        logFormat(QtInfoMsg, "releaseSessionProtocol(): Release ICA protocol");
        ctxFetcherRelease();
    }
    if (sessionProtocol == RDP || sessionProtocol == PCoIP || sessionProtocol == Blast) {
        logDebugFormat("%s", sessionProtocol == RDP     ? "releaseSessionProtocol(): Release RDP protocol"
                             : sessionProtocol == PCoIP ? "Release PCoIP protocol"
                                                        : "Release BLAST protocol");
        rdpFetcherRelease();
    }
    if (const auto& stop = SessionHooks::installed().stopBackend)
        stop();
}

void serverapi::setSessionMode(SessionMode mode)
{
    // The mode is stored before the hook runs, so a getSplitMode call made from the hook already
    // works with the new mode.
    sessionMode = mode;
    if (const auto& changed = SessionHooks::installed().sessionModeChanged)
        changed(mode);
}

serverapi::SplitMode serverapi::getSplitMode() const
{
    // Every configured mode but AUTO settles the answer alone, without a look at the session mode
    // or the peer.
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
    // From here on the mode is AUTO. Without a client on the other side, this side has to capture
    // itself.
    if (sessionMode != ServerMode)
        return SplitMode::Both;
    // The peer is asked anew on each call that gets this far. For example, AUTO in ServerMode
    // gives None with a peer in CLIENT mode, but Both with a peer in FETCHER mode.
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
    // ICA is re-opened by ctxProtocolInit, not by the ctxFetcherInit of start-up, while the other
    // protocols run rdpFetcherInit again.
    if (sessionProtocol == ICA)
        return ctxProtocolInit() == 1;
    return rdpFetcherInit() != -1;
}

// Leaves sessionProtocol as it is, because a later sessionConnected needs it to re-open the same
// transport.
void serverapi::sessionDisconnected()
{
    const char* name = remoteProtocolName(sessionProtocol);
    if (!name)
        return;
    logDebugFormat("Session disconnected: Disconnect %s protocol", name);
    if (sessionProtocol == ICA)
        ctxProtocolDisconnect();
    else
        rdpProtocolDisconnect();
}
