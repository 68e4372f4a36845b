#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Who is on the other end of a TCP connection accepted on the loopback interface. Every user
// of a machine shares 127.0.0.1, so a listener that serves one user only has to ask the
// kernel which account owns the connecting socket before it reads a byte.
namespace Platform {
namespace PeerUid {

// The uid owning the peer socket of the accepted TCP connection `acceptedFd`; empty when the
// peer is not on this machine's loopback or its socket is gone (closed before we asked).
// Asks the kernel's socket-diagnostics netlink first and reads /proc/net/tcp{,6} when that
// is not available.
std::optional<uid_t> loopbackPeerUid(int acceptedFd);

// The same answer read from the text of /proc/net/tcp or /proc/net/tcp6 only: the row whose
// local end is the peer's address and port and whose remote end is ours. Exposed so the
// fallback can be checked where netlink works.
std::optional<uid_t> loopbackPeerUidFromProcNet(int acceptedFd);

// The account this process runs as (its effective uid).
uid_t ownUid();

// True when the connection's peer address is a loopback address (127.0.0.0/8, ::1, or
// ::ffff:127.x.x.x).
bool peerIsLoopback(int acceptedFd);

}  // namespace PeerUid
}  // namespace Platform
