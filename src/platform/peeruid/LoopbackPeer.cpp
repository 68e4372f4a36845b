/*
 * Finds which user account owns the far end of an accepted loopback TCP connection. Both ends are
 * read from the descriptor, the peer address has to be loopback, and the kernel is then asked
 * about the socket seen from the other side: the peer's address as its source, ours as its
 * destination. A netlink query comes first, and the /proc/net table is scanned only when that
 * query could not be made or was refused. The netlink socket and its request numbers belong to one
 * thread, so concurrent callers need no lock.
 */
#include "platform/peeruid/LoopbackPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Platform {
namespace PeerUid {

namespace {

// One bit per connection state, all set, so the request itself excludes no state.
constexpr unsigned kAllTcpStates = 0xFFFFFFFFu;
constexpr int kNetlinkTimeoutMs = 200;

// Both ends of a connection in one address family.
struct Ends {
    int family = AF_UNSPEC;
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

// Empty for a descriptor that is not a connected socket, and for families other than the two
// internet ones. Later code relies on this when it takes anything that is not AF_INET to be
// AF_INET6.
std::optional<Ends> endsOf(int fd)
{
    Ends ends;
    socklen_t length = sizeof ends.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0)
        return std::nullopt;
    // The length is read and written by the call: after an IPv4 answer it holds 16, so it is set
    // back to the full size before it is used again.
    length = sizeof ends.peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0)
        return std::nullopt;
    ends.family = ends.local.ss_family;
    if (ends.family != AF_INET && ends.family != AF_INET6)
        return std::nullopt;
    return ends;
}

bool isLoopbackAddress(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&in6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
    }
    return false;
}

// Address and port stay in network byte order, as the diagnostics request expects them. An IPv4
// address fills the first word and the other three stay zero.
void copyAddress(const sockaddr_storage& address, __be32 (&out)[4], __be16& port)
{
    std::memset(out, 0, sizeof out);
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        out[0] = in.sin_addr.s_addr;
        port = in.sin_port;
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(out, &in6.sin6_addr, sizeof out);
        port = in6.sin6_port;
    }
}

// A socket-diagnostics netlink socket per thread, opened on first use and kept: opening and
// closing one costs more than the look-up itself, and a listener asks on every connection.
class DiagSocket {
public:
    DiagSocket()
    {
        m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_fd >= 0) {
            // 200 ms becomes 200000 microseconds. The field has to stay below one million, so a
            // limit of a second or more would have to use the seconds field too.
            timeval timeout{0, kNetlinkTimeoutMs * 1000};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
    }
    ~DiagSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int get() const { return m_fd; }
    // A new number per request: a late answer to an earlier request (one that timed out) is
    // recognised and skipped.
    __u32 nextSequence() { return ++m_sequence; }

private:
    int m_fd = -1;
    __u32 m_sequence = 0;
};

// One exact look-up by the peer socket's four-tuple: its source is our peer, its destination
// our local end.
std::optional<uid_t> uidBySockDiag(const Ends& ends, bool& unavailable)
{
    thread_local DiagSocket netlink;
    // Set before anything can fail, so that a missing socket, a failed send or a receive timeout
    // sends the caller to /proc. Only a definite answer, found or not found, clears it.
    unavailable = true;
    if (netlink.get() < 0)
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel looks up one socket instead of listing them all.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = netlink.nextSequence();
    message.request.sdiag_family = static_cast<__u8>(ends.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = kAllTcpStates;
    copyAddress(ends.peer, message.request.id.idiag_src, message.request.id.idiag_sport);
    copyAddress(ends.local, message.request.id.idiag_dst, message.request.id.idiag_dport);
    // The peer socket's cookie is not known here, so the match rests on the addresses and ports
    // alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    // Ends with the first reply that answers this request, or with a failed receive. The time
    // limit applies to each receive, so skipped late replies can lengthen the total wait.
    for (;;) {
        const ssize_t received = ::recv(netlink.get(), buffer, sizeof buffer, 0);
        if (received <= 0)
            return std::nullopt;
        int remaining = static_cast<int>(received);
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, remaining);
             reply = NLMSG_NEXT(reply, remaining)) {
            if (reply->nlmsg_seq != message.header.nlmsg_seq)
                continue;
            if (reply->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
                // ENOENT: no such socket (the peer is gone). Anything else: diagnostics refused.
                unavailable = error->error != -ENOENT;
                return std::nullopt;
            }
            // The length is checked before the uid is read, so a short message is passed over.
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                unavailable = false;
                return static_cast<const inet_diag_msg*>(NLMSG_DATA(reply))->idiag_uid;
            }
        }
    }
}

// The text /proc/net/tcp{,6} gives an address and port: the address words as the host prints
// the raw 32-bit words in hex, the port in host order.
std::string procNetEnd(const sockaddr_storage& address)
{
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      ntohs(in6.sin6_port));
    }
    return text;
}

}  // namespace

uid_t ownUid()
{
    return ::geteuid();
}

bool peerIsLoopback(int acceptedFd)
{
    const auto ends = endsOf(acceptedFd);
    return ends && isLoopbackAddress(ends->peer);
}

std::optional<uid_t> loopbackPeerUidFromProcNet(int acceptedFd)
{
    const auto ends = endsOf(acceptedFd);
    if (!ends || !isLoopbackAddress(ends->peer))
        return std::nullopt;
    // The row sought is the peer's own socket, so its local column holds our remote end and the
    // other way round. Swapped, the search would find our own socket and its uid.
    const std::string wantedLocal = procNetEnd(ends->peer);
    const std::string wantedRemote = procNetEnd(ends->local);
    std::ifstream table(ends->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        // Each queue pair and the timer pair are joined by a colon and read as one word, which
        // makes the uid the eighth field. A row that does not parse is skipped.
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (local == wantedLocal && remote == wantedRemote)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(int acceptedFd)
{
    const auto ends = endsOf(acceptedFd);
    if (!ends || !isLoopbackAddress(ends->peer))
        return std::nullopt;
    bool unavailable = false;
    if (const auto uid = uidBySockDiag(*ends, unavailable))
        return uid;
    // The kernel answered that no such socket exists, which is final: the table is not searched as
    // well.
    if (!unavailable)
        return std::nullopt;
    return loopbackPeerUidFromProcNet(acceptedFd);
}

}  // namespace PeerUid
}  // namespace Platform
