#pragma once

#include <mutex>

struct DataPacket;

// Where a root channel's packets go when its transport writes them itself instead of draining
// the root's outgoing queue. A send takes the wire's turn while it still holds the channel
// lock, so that packets reach the wire in the order in which they were sent, and writes once
// it has let the channel lock go; neither step may block on the peer.
class OutgoingSink {
public:
    virtual ~OutgoingSink() = default;

    // Whether packets are taken at all (false once the link is gone: the root queues them).
    virtual bool accepting() const = 0;
    // The wire's turn: held from before the channel lock is let go until put() returns.
    virtual std::unique_lock<std::mutex> takeTurn() = 0;
    // Writes the packet's payload, or queues it behind what the socket has not taken yet
    // (taking the payload out of the packet); called with the turn held.
    virtual void put(DataPacket& packet) = 0;
};
