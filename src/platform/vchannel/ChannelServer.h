#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/vchannel/FrameReader.h"
#include "platform/vchannel/HostSocket.h"

// The stand-in host's end of one virtual channel (tools/ctxhost, tools/vdphost): a listening
// socket named after the channel in the host's folder (created 0700 when missing; a folder that
// exists must be this user's and closed to others), mode 0600, serving one program of this
// user at a time. A second program that connects while one is served replaces it, as a
// reconnecting session would. The carriage (HostSocket.h) is the one the program's side of the
// channel connects with: SOCK_SEQPACKET messages, or messages framed on a stream.
//
// Messages up to the largest size named at construction are taken whole (a longer one is cut
// there). One system call takes many messages from the socket, to be handed out by the waits
// that follow: as SOCK_SEQPACKET messages, the more the smaller that size; on a stream, what
// the socket holds up to 256 KiB.
namespace Platform {
namespace VChannel {

class ChannelServer {
public:
    static constexpr std::size_t DefaultLargestMessage = 4u * 1024u * 1024u;

    explicit ChannelServer(Carriage carriage = Carriage::Messages, std::size_t largestMessage = DefaultLargestMessage);
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    bool listen(const std::string& folder, const std::string& channelName, std::string* error = nullptr);
    const std::string& path() const { return socketPath; }

    enum class Event { Message, Connected, Disconnected, Refused, TimedOut, Failed };
    // Waits at most timeoutMs for a program to connect, a message from it (into `message`) or
    // its end.
    Event wait(std::vector<std::uint8_t>& message, int timeoutMs);
    // The same without a copy: a Message is left where it was read, valid until the next wait.
    Event wait(const std::uint8_t** data, std::size_t* size, int timeoutMs);
    // Whether the next wait hands out a message already read, without a system call (messages
    // handed out since it last read are still valid then).
    bool buffered() const;
    // One message to the served program (any thread); false when none is served or it failed.
    bool send(const std::uint8_t* data, std::size_t size);
    // One message made of a head and the data behind it.
    struct Parts {
        const std::uint8_t* head;
        std::size_t headSize;
        const std::uint8_t* data;
        std::size_t dataSize;
    };
    // Messages in order, handed to the socket in as few system calls as it takes (any thread);
    // false when none is served or it failed.
    bool sendAll(const Parts* messages, std::size_t count);
    // The same without waiting: Full while the program has not taken enough of what came before.
    enum class SendResult { Sent, Full, Failed };
    SendResult trySend(const std::uint8_t* data, std::size_t size);
    bool connected() const;
    // Ends the served program's connection, as a session disconnect would.
    void dropConnection();

private:
    // Takes what the served program's socket holds into the slots: how many messages, or -1.
    int takeMessages();
    // Serves a program that connects (refused unless it is this user's).
    Event accept();
    // Waits at most timeoutMs for the served program's bytes or a program that connects:
    // nothing when the program's bytes are there to read, else what the wait ends with (a
    // connection served, a timeout, a failure).
    std::optional<Event> waitForBytes(int timeoutMs);
    // wait() on a stream carriage: the messages are cut from the bytes in user space.
    Event waitOnStream(const std::uint8_t** data, std::size_t* size, int timeoutMs);

    const Carriage carriage;
    const std::size_t slotSize;
    const unsigned slotCount;
    int listenFd = -1;
    int peerFd = -1;
    // Counts the programs served, so that messages taken from one are never handed out as
    // another's.
    std::atomic<unsigned> peerNumber{0};
    mutable std::mutex sendMutex;
    std::string socketPath;
    std::vector<std::uint8_t> receiveBuffer;
    std::vector<std::uint32_t> slotSizes;
    unsigned slotsTaken = 0;
    unsigned nextSlot = 0;
    unsigned slotsPeer = 0;
    // A stream carriage's messages, and the program they came from.
    FrameReader frames;
    unsigned framesPeer = 0;
};

}  // namespace VChannel
}  // namespace Platform
