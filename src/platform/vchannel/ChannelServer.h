#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The session host's end of one virtual channel (tools/ctxhost): a SOCK_SEQPACKET listening
// socket named after the channel in the host's folder (created 0700 when missing; a folder that
// exists must be this user's and closed to others), mode 0600, serving one program of this
// user at a time. A second program that connects while one is served replaces it, as a
// reconnecting session would.
namespace Platform {
namespace VChannel {

class ChannelServer {
public:
    ChannelServer() = default;
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    bool listen(const std::string& folder, const std::string& channelName, std::string* error = nullptr);
    const std::string& path() const { return socketPath; }

    enum class Event { Message, Connected, Disconnected, Refused, TimedOut, Failed };
    // Waits at most timeoutMs for a program to connect, a message from it (into `message`) or
    // its end.
    Event wait(std::vector<std::uint8_t>& message, int timeoutMs);
    // One message to the served program (any thread); false when none is served or it failed.
    bool send(const std::uint8_t* data, std::size_t size);
    // The same without waiting: Full while the program has not taken enough of what came before.
    enum class SendResult { Sent, Full, Failed };
    SendResult trySend(const std::uint8_t* data, std::size_t size);
    bool connected() const;
    // Ends the served program's connection, as a session disconnect would.
    void dropConnection();

private:
    int listenFd = -1;
    int peerFd = -1;
    mutable std::mutex sendMutex;
    std::string socketPath;
    std::vector<std::uint8_t> receiveBuffer;
};

}  // namespace VChannel
}  // namespace Platform
