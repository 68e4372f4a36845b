#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Where a root channel's packets go when its transport writes them itself instead of draining
// the root's outgoing queue. A send takes the wire's turn while it still holds the channel
// lock, so that packets reach the wire in the order in which they were sent, and writes once
// it has let the channel lock go; neither step may block on the peer.
class OutgoingSink {
public:
    // One packet's bytes as they cross the wire: the headers the channels on the way up put in
    // front (outermost first), then the payload, which stays where the sender has it, so that it
    // is not copied just to lay the headers in front. The payload is either the sender's own
    // vector (`ownPayload`), which the sink may take over, or borrowed: then the sink copies what
    // the socket does not take at once.
    struct Bytes {
        const std::uint8_t* head = nullptr;
        std::size_t headSize = 0;
        const std::uint8_t* payload = nullptr;
        std::size_t payloadSize = 0;
        std::vector<std::uint8_t>* ownPayload = nullptr;
    };

    virtual ~OutgoingSink() = default;

    // Whether packets are taken at all (false once the link is gone: the root queues them).
    virtual bool accepting() const = 0;
    // The wire's turn: held from before the channel lock is let go until put() returns.
    virtual std::unique_lock<std::mutex> takeTurn() = 0;
    // Writes the bytes, or queues what the socket does not take at once behind what it has not
    // taken yet; called with the turn held.
    virtual void put(const Bytes& bytes) = 0;
};
