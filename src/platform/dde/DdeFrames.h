#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The wire of a conversation (internal to the DDE layer): frames on a stream socket, the
// socket path of a service and topic, the same-user check of a peer.
namespace Platform {
namespace Dde {
namespace Frames {

enum Type : std::uint8_t { Execute = 1, Acknowledge = 2 };
enum Ack : std::uint8_t { Refused = 0, Processed = 1 };

enum class Result { Ok, TimedOut, Closed, Broken };

// Sends one frame; false when the peer is gone.
bool send(int socket, Type type, const std::vector<std::uint8_t>& payload);

// Receives one frame within timeoutMs (negative: without limit).
Result receive(int socket, int timeoutMs, Type& type, std::vector<std::uint8_t>& payload);

// True when the peer of a connected Unix socket runs as this process's effective user.
bool peerIsSameUser(int socket);

// The socket path of service on topic in folder; empty when too long for a socket address.
std::string socketPath(const std::string& folder, const std::string& service, const std::string& topic);

// Milliseconds of a monotonic clock.
std::int64_t nowMs();

}  // namespace Frames
}  // namespace Dde
}  // namespace Platform
