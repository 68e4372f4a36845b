#pragma once

#include <atomic>
#include <functional>
#include <memory>

class VCTcpVarnookServer;
namespace Platform {
namespace VChannel {
class HostLibrary;
}
}  // namespace Platform

// The process-wide remote-session state: the configured working mode, the session mode that
// the command channel negotiated, the detected session protocol and, from these, which side
// captures signatures.
class serverapi {
public:
    // The configured working mode (INI "common" "varnook_mode").
    enum Mode { AUTO = 1, SERVER = 2, CLIENT = 3, DESKTOP = 4, FETCHER = 5 };
    // DesktopMode: no peer; ServerMode: this side is the remote-session server with a client;
    // ClientMode: this side serves a server's session.
    enum SessionMode { DesktopMode = 0, ServerMode = 1, ClientMode = 2 };
    // None: this side forwards whole capture requests; Both: this side captures. Server and
    // Client are values of the type that getSplitMode never returns.
    enum class SplitMode { None = 0, Both = 1, Server = 2, Client = 3 };
    // Session protocols: 0 Console, 1 ICA, 2 RDP, 8 PCoIP, 9 Blast, -1 failed or unknown.
    enum SessionProtocol { ProtocolFailed = -1, Console = 0, ICA = 1, RDP = 2, PCoIP = 8, Blast = 9 };

    static serverapi& instance();

    // Once after start-up (GUI thread): detects the session protocol (modes CLIENT and FETCHER
    // take the console without asking), starts the command-channel backend and opens the
    // transport: on a console in modes AUTO, CLIENT and FETCHER the relay endpoint, in a Citrix
    // session the channel "CTXFTH", in an RDP, PCoIP or Blast session the desktop bridge's
    // channel "ZENTREL". Returns the protocol, -1 when its transport could not be opened.
    int initSessionProtocol();
    // Once at shutdown (GUI thread): closes the transport, then stops the backend.
    void releaseSessionProtocol();

    // The protocol of the desktop session: the bridge's answer when a session host reports one
    // (a name not known is logged and counts as the console), else INI "common"
    // "session_protocol". A console is then asked of the Citrix session host's library, which
    // knows an ICA session that the bridge does not.
    int querySessionProtocol();

    // Stores the session mode and has the windows arranged for it.
    void setSessionMode(SessionMode mode);
    // Whether this side is the server of a remote-session pair: its session is not a console.
    bool isServerSide() const { return sessionProtocol != Console; }

    // Which side captures, by the configured mode and the session mode; in AUTO mode on the
    // server side of a session by the peer's configured mode (see peerModeQuery).
    SplitMode getSplitMode() const;

    // The desktop session was reconnected or disconnected: re-opens or closes the remote
    // transport of the detected protocol. sessionConnected is true when the transport is
    // up again; on a console session both do nothing (false).
    bool sessionConnected();
    void sessionDisconnected();

    // Asks the peer for its configured mode; set by the synchronized windows once they can
    // reach the other side. Unset, or answering nothing, counts as AUTO.
    std::function<int()> peerModeQuery;

    int ZENTRELMODE = AUTO;
    std::atomic<int> sessionMode{DesktopMode};
    std::atomic<int> sessionProtocol{Console};
    // The Citrix session host's library: loaded on first need (the protocol query, the Citrix
    // transport) and kept until the process ends; empty while no host serves this session.
    std::shared_ptr<const Platform::VChannel::HostLibrary> citrixLibrary;

private:
    serverapi() = default;
    // The protocol the Citrix host's library reports for this session; the console without one.
    int citrixActiveProtocol();
    // The relay endpoint while it listens (GUI thread only).
    VCTcpVarnookServer* tcpServer = nullptr;
};
