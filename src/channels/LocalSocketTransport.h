#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/OutgoingSink.h"
#include "platform/localsocket/LocalSocket.h"

class VirtualChannel;

// Carries a root channel over one local stream connection to the program on the other side.
// What the root sends (the payload of each root packet, that is the child's packet with its own
// header) is written to the socket by the sending thread itself, without blocking, under the
// write lock; only when the socket is full does the rest wait in a backlog that a writer thread
// drains, and later packets queue behind it, so the wire keeps the order of sending. A reader
// thread cuts the received stream into packets for the root's receive(), which hands each to
// the waiting reader of its channel. A header announcing more than the payload limit (INI
// "channels"/"maxPacketSize") drops the link with a log line. When the link ends the root is
// set disconnected and the owner's callback runs on the reader or writer thread.
class LocalSocketTransport : private OutgoingSink {
public:
    static constexpr std::uint32_t DefaultMaxPacketSize = 16u * 1024u * 1024u;

    LocalSocketTransport(VirtualChannel& root, Platform::LocalSocket::Connection connection,
                         std::function<void()> onDisconnected = {});
    // Stops the threads; the connection is closed.
    ~LocalSocketTransport() override;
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
    // Bytes of a packet the socket did not take at once, from `offset` on.
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
    };

    // The root's sink: a sender writes the packet itself, without blocking, or queues it
    // behind the backlog for the writer thread.
    bool accepting() const override;
    std::unique_lock<std::mutex> takeTurn() override;
    void put(const DataPacket& packet) override;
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
    std::mutex writeMutex;
    std::condition_variable writerWake;
    std::deque<Pending> backlog;
    bool writeFailed = false;
};
