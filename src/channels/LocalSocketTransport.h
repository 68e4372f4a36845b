#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/localsocket/LocalSocket.h"

class VirtualChannel;

// Carries a root channel over one local stream connection to the program on the other side:
// a writer thread drains the root's outgoing queue onto the socket (the payload of each root
// packet, that is the child's packet with its own header), a reader thread cuts the received
// stream into packets for the root's receive(). A header announcing more than the payload
// limit (INI "channels"/"maxPacketSize") drops the link with a log line. When the link ends
// the root is set disconnected and the owner's callback runs on the reader thread.
class LocalSocketTransport {
public:
    static constexpr std::uint32_t DefaultMaxPacketSize = 16u * 1024u * 1024u;

    LocalSocketTransport(VirtualChannel& root, Platform::LocalSocket::Connection connection,
                         std::function<void()> onDisconnected = {});
    // Stops the threads; the connection is closed.
    ~LocalSocketTransport();
    LocalSocketTransport(const LocalSocketTransport&) = delete;
    LocalSocketTransport& operator=(const LocalSocketTransport&) = delete;

    // Sets the root connected and starts both threads (once).
    void start();
    // Ends the link and joins both threads; the root stays as it is.
    void stop();
    bool isLinked() const { return linked; }

    // The payload limit of the INI file (default 16 MiB).
    static std::uint32_t configuredMaxPacketSize();

private:
    void readLoop();
    void writeLoop();
    void linkLost(const char* why);

    VirtualChannel& root;
    Platform::LocalSocket::Connection connection;
    std::function<void()> onDisconnected;
    const std::uint32_t maxPacketSize;
    std::atomic<bool> stopping{false};
    std::atomic<bool> linked{false};
    std::once_flag lostOnce;
    std::thread reader;
    std::thread writer;
};
