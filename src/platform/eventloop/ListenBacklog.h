#pragma once

// The queue of connections that the system keeps for a listening socket until they are accepted.
// A socket listens with a short one unless told otherwise (Qt asks for 50): a burst of clients
// beyond it is dropped by the system, and each of them waits for its own retry, a second or more,
// while the service is idle a moment later.
namespace Platform {
namespace ListenBacklog {

// The longest queue this system allows: its net.core.somaxconn, and SOMAXCONN where that
// cannot be read.
int largest();

// Lets the socket that listens on descriptor keep the longest queue (listening again with it);
// false when the system refused.
bool widen(int listeningDescriptor);

}  // namespace ListenBacklog
}  // namespace Platform
