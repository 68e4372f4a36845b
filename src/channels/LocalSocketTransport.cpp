#include "channels/LocalSocketTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "channels/PacketStreamCutter.h"
#include "channels/PayloadPool.h"
#include "channels/VirtualChannel.h"

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
// The rest of a packet at least this large is read straight into the packet being cut.
constexpr std::size_t kDirectRead = 16 * 1024;
// How much of a lent payload's rest is copied between two tries to write more of it.
constexpr std::size_t kCopySlice = 128 * 1024;
// How long the reader thread leaves a free read turn alone after a channel reader last took
// it: a reader that answers and comes back to read finds the turn still free.
constexpr auto kThreadStandsBack = std::chrono::milliseconds(2);
}  // namespace

std::uint32_t LocalSocketTransport::configuredMaxPacketSize()
{
    const qint64 value = Setting::read(Setting::maxPacketSize);
    if (value <= 0 || value > 0xFFFFFFFFll)
        return DefaultMaxPacketSize;
    return static_cast<std::uint32_t>(value);
}

std::size_t LocalSocketTransport::configuredParkingLimit()
{
    const qint64 value = Setting::read(Setting::maxParkedBytes);
    if (value <= 0)
        return VirtualChannel::DefaultParkingLimit;
    return static_cast<std::size_t>(value);
}

LocalSocketTransport::LocalSocketTransport(VirtualChannel& root, Platform::LocalSocket::Connection connection,
                                           std::function<void()> onDisconnected)
    : root(root),
      connection(std::move(connection)),
      onDisconnected(std::move(onDisconnected)),
      maxPacketSize(configuredMaxPacketSize()),
      cutter(maxPacketSize),
      chunk(kReadChunk)
{
    root.setParkingLimit(configuredParkingLimit());
    // The other side takes what this side does: nothing larger is sent to it.
    root.setMaxPacketSize(maxPacketSize);
}

LocalSocketTransport::~LocalSocketTransport()
{
    stop();
}

void LocalSocketTransport::start()
{
    if (reader.joinable() || !connection.isOpen())
        return;
    linked = true;
    root.setConnected(true);
    reader = std::thread(&LocalSocketTransport::readLoop, this);
    writer = std::thread(&LocalSocketTransport::writeLoop, this);
    // From here on senders write themselves; what was queued before goes first.
    root.setOutgoingSink(this);
    if (wakeup.isValid())
        root.setIncomingSource(this);
}

void LocalSocketTransport::stop()
{
    // Once these return no sender is inside put() and no new channel reader enters.
    root.setOutgoingSink(nullptr);
    root.setIncomingSource(nullptr);
    {
        std::lock_guard<std::mutex> guard(writeMutex);
        stopping = true;
    }
    writerWake.notify_all();
    {
        std::lock_guard<std::mutex> guard(turnMutex);
        endReadingLocked();
    }
    connection.shutdown();
    {
        std::unique_lock<std::mutex> lock(turnMutex);
        readersLeft.wait(lock, [this] { return readersInside == 0; });
    }
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
    if (writer.joinable() && writer.get_id() != std::this_thread::get_id())
        writer.join();
}

void LocalSocketTransport::linkLost(const char* why)
{
    std::call_once(lostOnce, [&] {
        linked = false;
        {
            std::lock_guard<std::mutex> guard(turnMutex);
            endReadingLocked();
        }
        connection.shutdown();
        if (stopping)
            return;
        logFormat(QtInfoMsg, "VC: LocalSocketTransport: link ended: %s", why);
        root.setConnected(false);
        if (onDisconnected)
            onDisconnected();
    });
}

bool LocalSocketTransport::accepting() const
{
    return linked && !stopping;
}

std::unique_lock<std::mutex> LocalSocketTransport::takeTurn()
{
    return std::unique_lock<std::mutex>(writeMutex);
}

ssize_t LocalSocketTransport::writePending(const Pending& pending, bool wait)
{
    if (pending.offset < pending.head.size())
        return connection.writeSome(pending.head.data() + pending.offset, pending.head.size() - pending.offset,
                                    pending.data, pending.dataSize, wait);
    const std::size_t at = pending.offset - pending.head.size();
    return connection.writeSome(pending.data + at, pending.dataSize - at, wait);
}

bool LocalSocketTransport::copyLentRest(const Bytes& bytes, std::size_t done, Pending& rest)
{
    // The copy is filled from the end towards the front, a slice at a time; between slices the
    // socket, which the peer drains meanwhile, takes what it can straight from the sender's
    // bytes. Where the two meet, the rest is in the copy and no byte was copied that the socket
    // had taken before the copying reached it.
    const std::uint8_t* from = bytes.payload;
    const std::size_t size = bytes.payloadSize;
    const std::size_t base = done;
    rest.copy.reset(new std::uint8_t[size - base]);
    std::size_t copiedFrom = size;
    while (copiedFrom > done) {
        const std::size_t slice = std::min(kCopySlice, copiedFrom - done);
        copiedFrom -= slice;
        std::memcpy(rest.copy.get() + (copiedFrom - base), from + copiedFrom, slice);
        if (copiedFrom == done || writeFailed)
            break;
        const ssize_t n = connection.writeSome(from + done, size - done, false);
        if (n < 0) {
            writeFailed = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
        if (done == size)
            return false;
    }
    rest.data = rest.copy.get();
    rest.dataSize = size - base;
    rest.offset = done - base;
    return true;
}

void LocalSocketTransport::put(const Bytes& bytes)
{
    const std::size_t size = bytes.headSize + bytes.payloadSize;
    if (size == 0 || writeFailed || stopping)
        return;  // nothing to write, or the link is ending
    std::size_t written = 0;
    if (backlog.empty()) {
        const ssize_t n = connection.writeSome(bytes.head, bytes.headSize, bytes.payload, bytes.payloadSize, false);
        if (n == static_cast<ssize_t>(size))
            return;
        if (n < 0) {
            // Ending the link runs the owner's callback: on the writer thread, not under the
            // sender's locks.
            writeFailed = true;
            writerWake.notify_one();
            return;
        }
        written = static_cast<std::size_t>(n);
    }
    // What the socket left: the sender's own payload is taken over as it is; of a lent one the
    // rest is copied.
    const bool first = backlog.empty();
    Pending rest;
    const std::size_t headDone = std::min(written, bytes.headSize);
    rest.head.assign(bytes.head + headDone, bytes.head + bytes.headSize);
    const std::size_t payloadDone = written - headDone;
    if (bytes.ownPayload) {
        rest.payload = std::move(*bytes.ownPayload);
        rest.data = rest.payload.data();
        rest.dataSize = rest.payload.size();
        rest.offset = payloadDone;
    } else if (first && rest.head.empty()) {
        if (!copyLentRest(bytes, payloadDone, rest)) {
            if (writeFailed)
                writerWake.notify_one();
            return;
        }
    } else {
        rest.copy.reset(new std::uint8_t[bytes.payloadSize - payloadDone]);
        std::memcpy(rest.copy.get(), bytes.payload + payloadDone, bytes.payloadSize - payloadDone);
        rest.data = rest.copy.get();
        rest.dataSize = bytes.payloadSize - payloadDone;
    }
    backlog.push_back(std::move(rest));
    if (first) {
        // The reader may have made room while the rest was laid aside: what fits now needs no
        // writer thread.
        Pending& front = backlog.front();
        const ssize_t n = writePending(front, false);
        if (n < 0) {
            writeFailed = true;
        } else {
            front.offset += static_cast<std::size_t>(n);
            if (front.offset == front.size()) {
                PayloadPool::give(std::move(front.payload));
                backlog.pop_front();
                return;
            }
        }
    }
    // Still holding the turn: once it is let go, stop() may end and free this transport.
    writerWake.notify_one();
}

std::uint64_t LocalSocketTransport::readerTurnsTaken()
{
    std::lock_guard<std::mutex> guard(turnMutex);
    return readerTurns;
}

void LocalSocketTransport::enter()
{
    std::lock_guard<std::mutex> guard(turnMutex);
    ++readersInside;
}

bool LocalSocketTransport::readUntilReady(const std::shared_ptr<PacketQueue>& queue, PacketQueue::Deadline deadline)
{
    TurnWaiter me(queue);
    std::unique_lock<std::mutex> lock(turnMutex);
    bool usable = true;
    for (;;) {
        if (readingEnded) {
            usable = false;
            break;
        }
        if (queue->ready() || PacketQueue::Deadline::clock::now() >= deadline)
            break;
        if (turn == Turn::Free && (turnWaiters.empty() || turnWaiters.front() == &me)) {
            turnWaiters.erase(std::remove(turnWaiters.begin(), turnWaiters.end(), &me), turnWaiters.end());
            me.offered = false;
            turn = Turn::Reader;
            ++readerTurns;
            lock.unlock();
            const bool ended = readAsHolder(*queue, deadline);
            lock.lock();
            turn = Turn::Free;
            if (ended)
                endReadingLocked();
            offerTurnLocked();
            continue;
        }
        if (std::find(turnWaiters.begin(), turnWaiters.end(), &me) == turnWaiters.end()) {
            turnWaiters.push_back(&me);
            // The reader thread lets the turn go once it sees someone waiting.
            if (turn == Turn::Thread)
                wakeup.signal();
        }
        lock.unlock();
        queue->waitReady(deadline, me.offered);
        lock.lock();
        me.offered = false;
    }
    const auto it = std::find(turnWaiters.begin(), turnWaiters.end(), &me);
    if (it != turnWaiters.end()) {
        const bool wasFirst = it == turnWaiters.begin();
        turnWaiters.erase(it);
        // An offer this reader did not take goes on to the next.
        if (wasFirst && turn == Turn::Free)
            offerTurnLocked();
    }
    if (--readersInside == 0)
        readersLeft.notify_all();
    return usable;
}

void LocalSocketTransport::queueChanged()
{
    wakeup.signal();
}

bool LocalSocketTransport::readAsHolder(PacketQueue& queue, PacketQueue::Deadline deadline)
{
    using Clock = PacketQueue::Deadline::clock;
    queue.watch(this);
    bool ended = false;
    while (!queue.ready() && !stopping && linked) {
        int timeoutMs = -1;
        if (deadline != PacketQueue::Deadline::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timeoutMs = static_cast<int>(std::min<decltype(left)>(left, 1000 * 1000));
        }
        const ReadStep step = readOnce(timeoutMs);
        if (step == ReadStep::Ended) {
            ended = true;
            break;
        }
    }
    queue.unwatch();
    return ended;
}

LocalSocketTransport::ReadStep LocalSocketTransport::readOnce(int timeoutMs)
{
    using Readiness = Platform::LocalSocket::Connection::Readiness;
    switch (connection.waitReadable(wakeup, timeoutMs)) {
        case Readiness::Woken:
            wakeup.drain();
            return ReadStep::Woken;
        case Readiness::TimedOut:
            return ReadStep::TimedOut;
        case Readiness::Failed:
            endReason = "read error";
            return ReadStep::Ended;
        case Readiness::Readable:
            break;
    }
    const std::size_t missing = cutter.payloadMissing();
    const bool direct = missing >= kDirectRead;
    const ssize_t n = direct ? connection.readSome(cutter.freeSpace(), missing, false)
                             : connection.readSome(chunk.data(), chunk.size(), false);
    if (n == Platform::LocalSocket::Connection::NothingYet)
        return ReadStep::Routed;
    if (n <= 0) {
        endReason = n == 0 ? "the peer closed the connection" : "read error";
        return ReadStep::Ended;
    }
    if (direct)
        cutter.commit(static_cast<std::size_t>(n));
    else
        cutter.append(chunk.data(), static_cast<std::size_t>(n));
    DataPacket packet;
    while (cutter.next(packet))
        root.receive(packet);
    if (cutter.broken()) {
        logFormat(QtCriticalMsg,
                  "VC: LocalSocketTransport: packet of %u bytes exceeds the limit of %u bytes, dropping the link",
                  cutter.announcedLength(), maxPacketSize);
        endReason = "oversized packet";
        return ReadStep::Ended;
    }
    return ReadStep::Routed;
}

void LocalSocketTransport::offerTurnLocked()
{
    if (!turnWaiters.empty()) {
        TurnWaiter* first = turnWaiters.front();
        first->offered = true;
        first->queue->nudge();
    } else if (threadWaitsForTurn) {
        turnChanged.notify_one();
    }
}

void LocalSocketTransport::endReadingLocked()
{
    readingEnded = true;
    for (TurnWaiter* waiter : turnWaiters) {
        waiter->offered = true;
        waiter->queue->nudge();
    }
    turnChanged.notify_all();
    // A holder waiting for the socket looks again.
    wakeup.signal();
}

void LocalSocketTransport::readLoop()
{
    std::unique_lock<std::mutex> lock(turnMutex);
    std::uint64_t turnsSeen = readerTurns;
    bool standBack = false;
    while (!readingEnded) {
        if (turn == Turn::Free && turnWaiters.empty()) {
            if (readerTurns != turnsSeen || standBack) {
                // A channel reader had it a moment ago and may well come back for it.
                turnsSeen = readerTurns;
                standBack = false;
                turnChanged.wait_for(lock, kThreadStandsBack);
                continue;
            }
            turn = Turn::Thread;
            lock.unlock();
            ReadStep step;
            for (;;) {
                step = readOnce(-1);
                if (step == ReadStep::Ended)
                    break;
                if (step != ReadStep::Woken)
                    continue;
                std::lock_guard<std::mutex> guard(turnMutex);
                if (!turnWaiters.empty() || readingEnded)
                    break;
            }
            lock.lock();
            turn = Turn::Free;
            if (step == ReadStep::Ended)
                endReadingLocked();
            offerTurnLocked();
            continue;
        }
        if (turn == Turn::Reader && readerTurns != turnsSeen) {
            turnsSeen = readerTurns;
            turnChanged.wait_for(lock, kThreadStandsBack);
            continue;
        }
        // A reader has held the turn for a while (or is being offered it): told when it is free.
        threadWaitsForTurn = true;
        turnChanged.wait(lock);
        threadWaitsForTurn = false;
        standBack = true;
    }
    const char* reason = endReason;
    lock.unlock();
    if (reason)
        linkLost(reason);
}

void LocalSocketTransport::writeLoop()
{
    std::unique_lock<std::mutex> lock(writeMutex);
    for (;;) {
        writerWake.wait(lock, [this] { return stopping || writeFailed || !backlog.empty(); });
        if (stopping)
            return;
        if (writeFailed)
            break;
        // Senders only queue behind a backlog, so the front stays put while the lock is let go.
        Pending& front = backlog.front();
        lock.unlock();
        const ssize_t n = writePending(front, true);
        lock.lock();
        if (n <= 0) {
            writeFailed = true;
            break;
        }
        front.offset += static_cast<std::size_t>(n);
        if (front.offset == front.size()) {
            PayloadPool::give(std::move(front.payload));
            backlog.pop_front();
        }
    }
    backlog.clear();
    lock.unlock();
    linkLost("write error");
}
