/*
 * Keeps packets in arrival order under one mutex, with running byte totals for the whole deque and
 * for its parked entries. Packets come in through pushWithoutWaking() or park(); single removals
 * go through takeEntry(), which adjusts both totals, while takeAll() and close() empty the deque
 * and zero them. Readers sleep on one condition variable until a packet, a close, an interruption,
 * a nudge or their deadline. A reader that waits on the link instead registers a watcher, which
 * close() and pushes from other threads call.
 */
#include "channels/PacketQueue.h"

#include <chrono>

void PacketQueue::push(DataPacket packet)
{
    pushWithoutWaking(std::move(packet));
    wakeReaders();
}

void PacketQueue::pushWithoutWaking(DataPacket packet)
{
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    std::lock_guard<std::mutex> guard(mutex);
    bytes += DataPacket::Size + packet.payload.size();
    packets.push_back({std::move(packet), false});
}

std::size_t PacketQueue::park(DataPacket packet, std::size_t limit)
{
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    const std::size_t size = DataPacket::Size + packet.payload.size();
    std::lock_guard<std::mutex> guard(mutex);
    // Tested before the loop below, so that a packet that can never fit does not push out older
    // ones first; the 1 counts the new packet itself.
    if (size > limit)
        return 1;
    std::size_t dropped = 0;
    // With a limit of 100, parked packets of 60 and 30 and a new one of 50, 90 + 50 is too much,
    // so the 60 goes; 30 + 50 fits and the result is 1. Entries that are not parked are stepped
    // over and do not count towards the limit.
    for (auto it = packets.begin(); parkedBytes + size > limit && it != packets.end();) {
        if (!it->parked) {
            ++it;
            continue;
        }
        const std::size_t oldest = DataPacket::Size + it->packet.payload.size();
        bytes -= oldest;
        parkedBytes -= oldest;
        it = packets.erase(it);
        ++dropped;
    }
    bytes += size;
    parkedBytes += size;
    packets.push_back({std::move(packet), true});
    return dropped;
}

std::size_t PacketQueue::parkedByteSize() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return parkedBytes;
}

DataPacket PacketQueue::takeEntry(std::deque<Entry>::iterator at)
{
    DataPacket out = std::move(at->packet);
    // Measured on `out`, because the entry's payload has just been moved away.
    const std::size_t size = DataPacket::Size + out.payload.size();
    bytes -= size;
    if (at->parked)
        parkedBytes -= size;
    packets.erase(at);
    out.uLen = static_cast<std::uint32_t>(out.payload.size());
    return out;
}

void PacketQueue::wakeReaders()
{
    // The flag spares unwatched queues a second lock. A watch() that comes after this check loses
    // nothing: the packet is already queued, and the watching reader checks ready() before it
    // waits on the link.
    if (watched.load()) {
        std::lock_guard<std::mutex> guard(mutex);
        tellWatcher();
    }
    // One packet serves one reader; with none waiting there is nobody to wake.
    if (waiting.load() > 0)
        condition.notify_one();
}

bool PacketQueue::takeFront(DataPacket& out)
{
    if (closed || packets.empty())
        return false;
    out = takeEntry(packets.begin());
    return true;
}

void PacketQueue::tellWatcher()
{
    // A reader that routes a packet into its own queue checks ready() again after that read, so it
    // needs no signal.
    if (watcher && watcherThread != std::this_thread::get_id())
        watcher->queueChanged();
}

DataPacket PacketQueue::pop(int timeoutMs)
{
    DataPacket out;
    tryPop(out, timeoutMs);
    return out;
}

bool PacketQueue::tryPop(DataPacket& out, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (timeoutMs == 0) {
        if (!lock.try_lock())
            return false;
    } else {
        lock.lock();
        // Compared by value, so only an interruption made after this point ends the wait; an
        // earlier one has no effect on this pop.
        const std::uint64_t interruptedBefore = interruptions;
        const auto ready = [&] { return closed || !packets.empty() || interruptions != interruptedBefore; };
        // Counted under the lock, so that a pusher who takes the lock after it sees the count;
        // not counted when a packet is there already, where a pusher's wake would find nobody.
        if (!ready()) {
            ++waiting;
            if (timeoutMs < 0)
                condition.wait(lock, ready);
            else
                condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
            --waiting;
        }
    }
    // Decided by the queue's state, not by why the wait ended: an interrupted or timed-out pop
    // still returns a packet that is there.
    return takeFront(out);
}

DataPacket PacketQueue::takeFirstWithId(std::uint32_t id)
{
    DataPacket out;
    takeFirstWithId(id, out);
    return out;
}

bool PacketQueue::takeFirstWithId(std::uint32_t id, DataPacket& out)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
        return false;
    for (auto it = packets.begin(); it != packets.end(); ++it) {
        if (it->packet.uId == id) {
            out = takeEntry(it);
            return true;
        }
    }
    return false;
}

std::deque<DataPacket> PacketQueue::takeAll()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::deque<DataPacket> out;
    // Packets pushed while closed stay queued for reopen().
    if (closed)
        return out;
    for (Entry& entry : packets)
        out.push_back(std::move(entry.packet));
    packets.clear();
    bytes = 0;
    parkedBytes = 0;
    return out;
}

std::size_t PacketQueue::removeIf(bool (*matches)(const DataPacket&))
{
    std::lock_guard<std::mutex> guard(mutex);
    std::size_t removed = 0;
    for (auto it = packets.begin(); it != packets.end();) {
        if (matches(it->packet)) {
            takeEntry(it);
            // Erasing from a deque invalidates its iterators, so the scan starts over; `matches`
            // therefore sees the kept packets again and must give the same answer each time.
            it = packets.begin();
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void PacketQueue::interruptWaits()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++interruptions;
    }
    condition.notify_all();
}

void PacketQueue::close()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        packets.clear();
        bytes = 0;
        parkedBytes = 0;
        tellWatcher();
    }
    condition.notify_all();
}

void PacketQueue::reopen()
{
    std::lock_guard<std::mutex> guard(mutex);
    closed = false;
}

int PacketQueue::byteSize() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(bytes);
}

bool PacketQueue::ready() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return closed || !packets.empty();
}

bool PacketQueue::isClosed() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return closed;
}

bool PacketQueue::takeReady(DataPacket& out)
{
    std::lock_guard<std::mutex> guard(mutex);
    return takeFront(out);
}

void PacketQueue::waitReady(Deadline deadline, const std::atomic<bool>& alsoWhen)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto done = [&] { return closed || !packets.empty() || alsoWhen.load(); };
    ++waiting;
    if (deadline == Deadline::max())
        condition.wait(lock, done);
    else
        condition.wait_until(lock, deadline, done);
    --waiting;
}

void PacketQueue::nudge()
{
    {
        // The flag in waitReady() is set without this mutex. Passing through the lock ensures that
        // a waiter which read the old flag is already asleep when the notify comes; without it the
        // wake could fall between its check and its sleep and be lost.
        std::lock_guard<std::mutex> guard(mutex);
    }
    condition.notify_all();
}

void PacketQueue::watch(Watcher* newWatcher)
{
    std::lock_guard<std::mutex> guard(mutex);
    watcher = newWatcher;
    watcherThread = std::this_thread::get_id();
    watched = true;
}

void PacketQueue::unwatch()
{
    // tellWatcher() runs under this same lock, so once this returns no queueChanged() call is
    // still running or can follow.
    std::lock_guard<std::mutex> guard(mutex);
    watched = false;
    watcher = nullptr;
    watcherThread = std::thread::id();
}
