#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "channels/DataPacket.h"

// A first-in first-out queue of packets that several threads fill and drain. Timeouts are in
// milliseconds: 0 do not wait, -1 wait without limit, n > 0 at most n ms. A closed queue hands
// out nothing; what is pushed while it is closed appears after reopen().
class PacketQueue {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Told when a packet arrives or the queue closes while the queue's reader waits somewhere
    // else than on the queue (on the link itself); not told of what the reader's own thread
    // pushes. Called under the queue's lock: it must not block or take other locks.
    class Watcher {
    public:
        virtual void queueChanged() = 0;

    protected:
        ~Watcher() = default;
    };

    void push(DataPacket packet);
    // push() without waking the readers: the caller wakes them once it holds no other lock
    // (a reader woken while the pusher still holds a lock it needs would only wait again).
    void pushWithoutWaking(DataPacket packet);
    void wakeReaders();
    // The oldest packet, or the default packet when none could be taken in time, the queue is
    // closed, or (timeout 0 only) another thread holds the queue at that moment.
    DataPacket pop(int timeoutMs);
    // The same, telling whether a packet was taken.
    bool tryPop(DataPacket& out, int timeoutMs);
    // Removes and returns the oldest packet with that uId, leaving the others in order; the
    // default packet when there is none or the queue is closed.
    DataPacket takeFirstWithId(std::uint32_t id);
    // The same, telling whether there was one (a packet for id 0 looks like the default one).
    bool takeFirstWithId(std::uint32_t id, DataPacket& out);
    // Takes every packet queued, oldest first (nothing when closed).
    std::deque<DataPacket> takeAll();
    // Removes every queued packet for which `matches` is true, leaving the others in order; how
    // many went. `matches` runs under the queue's lock.
    std::size_t removeIf(bool (*matches)(const DataPacket&));
    // Ends the pops waiting at this moment as if their time had run out (false), so that a
    // reader that waits with a timeout looks at once at why it should stop; later pops wait as
    // before.
    void interruptWaits();
    // Drops everything queued and wakes every waiting reader.
    void close();
    void reopen();
    // Bytes held, headers included.
    int byteSize() const;

    // Keeps a packet that waits for a channel not there yet, without waking the readers. Parked
    // packets together hold at most `limit` bytes (headers included): the oldest parked ones make
    // room, and a packet larger than the limit on its own is not kept. Returns how many packets
    // were dropped (the new one included).
    std::size_t park(DataPacket packet, std::size_t limit);
    // Bytes held by parked packets, headers included.
    std::size_t parkedByteSize() const;

    // Whether a packet is there or the queue is closed: a reader would not wait.
    bool ready() const;
    bool isClosed() const;
    // Takes the oldest packet if there is one, without waiting for one (but waiting for the
    // lock); false when empty or closed.
    bool takeReady(DataPacket& out);
    // Waits until ready(), `alsoWhen` is set (by a thread that then calls nudge()) or the
    // deadline passes; takes nothing.
    void waitReady(Deadline deadline, const std::atomic<bool>& alsoWhen);
    // Wakes the threads in waitReady so that they look at their `alsoWhen` flag.
    void nudge();
    // Names the watcher for the calling thread's wait elsewhere; unwatch() before it goes away.
    void watch(Watcher* watcher);
    void unwatch();

private:
    struct Entry {
        DataPacket packet;
        bool parked = false;
    };

    // Under the lock.
    bool takeFront(DataPacket& out);
    // Removes the entry, keeping the byte counts.
    DataPacket takeEntry(std::deque<Entry>::iterator at);
    void tellWatcher();

    mutable std::mutex mutex;
    std::condition_variable condition;
    std::atomic<int> waiting{0};
    std::deque<Entry> packets;
    std::size_t bytes = 0;
    std::size_t parkedBytes = 0;
    bool closed = false;
    // Under the lock: counts interruptWaits(), so that a pop sees one made while it waited.
    std::uint64_t interruptions = 0;
    std::atomic<bool> watched{false};
    Watcher* watcher = nullptr;
    std::thread::id watcherThread;
};
