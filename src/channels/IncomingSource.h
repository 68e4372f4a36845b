#pragma once

#include <memory>

#include "channels/PacketQueue.h"

// Where a root channel's packets come from when its transport lets a channel's reader read
// the link itself: a reader that would wait for its channel's queue reads and routes what
// arrives (packets for other channels go to their queues as always) until its own queue holds
// a packet, instead of waiting to be woken by the transport's thread.
class IncomingSource {
public:
    virtual ~IncomingSource() = default;

    // Called under the channel lock: counts the caller in, so that the source stays until the
    // caller's readUntilReady() has returned.
    virtual void enter() = 0;
    // After enter(), with no lock held: returns once `queue` holds a packet or is closed, or at
    // the deadline, and leaves the source (the caller must not touch it again without
    // entering). False when the source reads no more (the link is ending): the caller waits on
    // its queue alone.
    virtual bool readUntilReady(const std::shared_ptr<PacketQueue>& queue, PacketQueue::Deadline deadline) = 0;
};
