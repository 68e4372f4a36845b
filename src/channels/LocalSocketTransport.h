#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/IncomingSource.h"
#include "channels/OutgoingSink.h"
#include "channels/PacketStreamCutter.h"
#include "platform/localsocket/LocalSocket.h"

class VirtualChannel;

// Carries a root channel over one local stream connection to the program on the other side.
// What the root sends (the payload of each root packet, that is the child's packet with its own
// header) is written to the socket by the sending thread itself, without blocking, under the
// write lock; only when the socket is full does the rest wait in a backlog that a writer thread
// drains, and later packets queue behind it, so the wire keeps the order of sending.
//
// Receiving works the same way round: one thread at a time holds the read turn, reads the
// socket, cuts the stream into packets and hands each to the root's receive(), which puts it
// into its channel's queue. A channel's reader that would wait for an empty queue takes the
// turn when it is free and reads itself until its own queue holds a packet (so the packet
// reaches it without a second thread having to wake it); readers that find the turn taken wait
// on their queues and get it offered in the order they came. The transport's reader thread
// holds the turn while no channel reader wants it: it lets it go when one asks, and takes it
// back once no reader has taken it for a short while (so a reader going back and forth never
// has to ask). A header announcing more than the payload limit (INI "channels"/
// "maxPacketSize") drops the link with a log line, so the constructor holds the root's senders
// to the same limit; packets for channels not opened yet park in the root up to INI
// "channels"/"maxParkedBytes" (set on the root by the constructor too). When the link ends the root is
// set disconnected and the owner's callback runs on the reader or writer thread, never on a channel's reader.
class LocalSocketTransport : private OutgoingSink, private IncomingSource, private PacketQueue::Watcher {
public:
    static constexpr std::uint32_t DefaultMaxPacketSize = PacketStreamCutter::DefaultMaxPayload;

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
    // How often channel readers have taken the read turn to read the link themselves.
    std::uint64_t readerTurnsTaken();

    // The payload limit of the INI file (default 16 MiB).
    static std::uint32_t configuredMaxPacketSize();
    // The bound on parked packets of the INI file (default VirtualChannel::DefaultParkingLimit).
    static std::size_t configuredParkingLimit();

private:
    // Bytes of a packet the socket did not take at once: `head` then the payload bytes at
    // `data`, from `offset` (counted over both) on. The payload bytes are the sender's own
    // payload taken over, or a copy of the rest of a lent one.
    struct Pending {
        std::vector<std::uint8_t> head;
        std::vector<std::uint8_t> payload;
        std::unique_ptr<std::uint8_t[]> copy;
        const std::uint8_t* data = nullptr;
        std::size_t dataSize = 0;
        std::size_t offset = 0;
        std::size_t size() const { return head.size() + dataSize; }
    };

    // The root's sink: a sender writes the packet itself, without blocking, or queues it
    // behind the backlog for the writer thread.
    bool accepting() const override;
    std::unique_lock<std::mutex> takeTurn() override;
    void put(const Bytes& bytes) override;
    // What the socket takes now of the pending bytes, without waiting (wait: at least one byte).
    ssize_t writePending(const Pending& pending, bool wait);
    // Copies what the socket has not taken of a lent payload, `done` bytes of it written, while
    // the socket may take more straight from the sender's bytes; false when nothing is left to
    // queue (the socket took all, or failed).
    bool copyLentRest(const Bytes& bytes, std::size_t done, Pending& rest);

    // A channel reader waiting for the read turn.
    struct TurnWaiter {
        explicit TurnWaiter(std::shared_ptr<PacketQueue> queue) : queue(std::move(queue)) {}
        std::shared_ptr<PacketQueue> queue;
        std::atomic<bool> offered{false};
    };
    enum class Turn { Free, Thread, Reader };
    enum class ReadStep { Routed, Woken, TimedOut, Ended };

    // The read turn for channel readers.
    void enter() override;
    bool readUntilReady(const std::shared_ptr<PacketQueue>& queue, PacketQueue::Deadline deadline) override;
    void queueChanged() override;
    // With the turn: reads until `queue` is ready, the deadline, or the end of the link (true).
    bool readAsHolder(PacketQueue& queue, PacketQueue::Deadline deadline);
    // With the turn: one wait for the socket, and what a read then gives cut and routed.
    ReadStep readOnce(int timeoutMs);
    // Under the turn lock, the turn free: offers it to the first waiting reader, or tells the
    // reader thread when it waits for the turn.
    void offerTurnLocked();
    // Under the turn lock: nobody reads any more; every waiting reader is woken to leave.
    void endReadingLocked();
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

    // Rouses the turn's holder from its wait for the socket.
    Platform::LocalSocket::Wakeup wakeup;
    std::mutex turnMutex;
    std::condition_variable turnChanged;  // the reader thread waits on it
    std::condition_variable readersLeft;  // stop() waits on it
    Turn turn = Turn::Free;
    std::deque<TurnWaiter*> turnWaiters;
    int readersInside = 0;
    std::uint64_t readerTurns = 0;  // turns taken by channel readers so far
    bool threadWaitsForTurn = false;
    bool readingEnded = false;
    // Set by the turn's holder that saw the link end; the reader thread ends the link.
    const char* endReason = nullptr;
    // Only the turn's holder touches these.
    PacketStreamCutter cutter;
    std::vector<std::uint8_t> chunk;
};
