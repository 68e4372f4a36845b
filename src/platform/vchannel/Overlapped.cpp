/*
 * Runs Windows-style overlapped reads and writes on a stream socket without a thread behind them.
 * ChannelFile fills in an Overlapped and start() carries it as far as the socket allows at once;
 * what is left is parked in its event's `pending`. From then on it advances only inside
 * Event::wait() or overlappedResult(), both through progress(). The Overlapped, its buffers and
 * the file's FrameReader therefore have to stay in place until the operation completes. Reads of
 * one file share that FrameReader, so PDUs read ahead for one serve the next.
 */
#include "platform/vchannel/Overlapped.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/FrameReader.h"
#include "platform/vchannel/HostSocket.h"

namespace Platform {
namespace VChannel {

namespace {

void put32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// These three errors mean the other end is gone, which callers see as a broken pipe; other errors
// are reported as a bad handle.
std::uint32_t socketError(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? BrokenPipe : InvalidHandle;
}

void finish(Overlapped& op, std::uint32_t error)
{
    op.complete = true;
    op.error = error;
}

// PDUs handed to the socket in one system call at most.
constexpr unsigned kBatch = MessageBatch;
// What one read takes from the socket at most.
constexpr std::size_t kReadBlock = 256 * 1024;
// A PDU on the stream: its length, its header and its data.
constexpr std::uint32_t kPduFrameHead = FrameHeaderSize + ChannelPduHeaderSize;
// With 1600 data bytes and an 8-byte header a full PDU takes 4 + 8 + 1600 = 1612 bytes, the stride
// progress() divides by to find where a cut write stopped.
constexpr std::uint32_t kPduFrame = kPduFrameHead + ChannelPduDataSize;

// The bytes a write of `size` data bytes puts on the stream.
std::uint64_t streamBytes(std::uint32_t size)
{
    // Rounded up to whole PDUs: 2000 data bytes need 2, so 2000 + 2 * 12 = 2024 bytes. The sum is
    // 64-bit because the heads can take a size near the 32-bit limit past it.
    const std::uint64_t pdus = (static_cast<std::uint64_t>(size) + ChannelPduDataSize - 1) / ChannelPduDataSize;
    return size + pdus * kPduFrameHead;
}

// Carries the operation on as far as the socket lets it without waiting; true once it is
// complete (done or failed).
bool progress(Overlapped& op)
{
    if (op.complete)
        return true;
    if (!op.writing) {
        FrameReader& frames = *op.ahead;
        for (;;) {
            const std::uint8_t* pdu = nullptr;
            std::uint32_t size = 0;
            // Buffered PDUs come first, and the socket is read only when no whole one is left. The
            // PDU is copied out at once, as the next fill() may overwrite it; one longer than
            // op.size arrives cut to that size.
            if (frames.next(op.size, &pdu, &size)) {
                op.done = size;
                std::memcpy(op.readInto, pdu, size);
                finish(op, NoError);
                return true;
            }
            const long n = frames.fill(op.fd);
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n <= 0) {
                // The bridge's end of the channel is gone (what it left of a PDU with it).
                finish(op, n == 0 ? BrokenPipe : socketError(errno));
                return true;
            }
        }
    }
    // The PDUs follow each other on the stream at fixed places (all but the last carry 1600 data
    // bytes), so a write cut anywhere by the socket goes on from where it stopped.
    const std::uint64_t total = streamBytes(op.size);
    // op.sent is the only progress kept: heads and pieces are worked out again from it on each
    // pass, so the caller's data must not change until the write is complete.
    while (op.sent < total) {
        std::uint8_t heads[kBatch][kPduFrameHead];
        // A PDU's header, its data, and for one PDU of a write its data in two pieces.
        iovec parts[2 * kBatch + 1];
        std::size_t count = 0;
        // Adds data bytes from offset `at` of head and data taken as one run. With a head of 20
        // bytes, the first PDU's 1600 become 20 from writeHead and 1580 from the start of
        // writeFrom.
        const auto addData = [&](std::uint32_t at, std::uint32_t length) {
            if (at < op.writeHeadSize) {
                const std::uint32_t inHead = std::min(length, op.writeHeadSize - at);
                parts[count++] = {const_cast<std::uint8_t*>(op.writeHead + at), inHead};
                at += inHead;
                length -= inHead;
            }
            if (length > 0)
                parts[count++] = {const_cast<std::uint8_t*>(op.writeFrom + (at - op.writeHeadSize)), length};
        };
        std::uint64_t at = op.sent;
        for (unsigned i = 0; i < kBatch && at < total; ++i) {
            // Resuming a 2000-byte write at sent = 1700 gives frame 1, inside 88, from 1600 and
            // piece 400. The head has gone out already, skipped is 76, and the 324 bytes from
            // offset 1676 remain.
            const std::uint64_t frame = at / kPduFrame;
            const std::uint32_t inside = static_cast<std::uint32_t>(at % kPduFrame);
            const std::uint32_t from = static_cast<std::uint32_t>(frame * ChannelPduDataSize);
            const std::uint32_t piece = std::min(ChannelPduDataSize, op.size - from);
            put32(heads[i], ChannelPduHeaderSize + piece);
            put32(heads[i] + FrameHeaderSize, op.size);
            // A write that fits one PDU carries both flags.
            put32(heads[i] + FrameHeaderSize + 4,
                  (from == 0 ? ChannelFlagFirst : 0) | (from + piece == op.size ? ChannelFlagLast : 0));
            if (inside < kPduFrameHead)
                parts[count++] = {heads[i] + inside, kPduFrameHead - inside};
            const std::uint32_t skipped = inside > kPduFrameHead ? inside - kPduFrameHead : 0;
            addData(from + skipped, piece - skipped);
            // The next PDU starts where this one ends; after the last this equals total (1612 + 12
            // + 400 = 2024) and ends the loop.
            at = frame * kPduFrame + kPduFrameHead + piece;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::sendmsg(op.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n < 0) {
            finish(op, socketError(errno));
            return true;
        }
        op.sent += static_cast<std::uint64_t>(n);
    }
    // Counts the caller's data bytes, not the longer stream with its heads.
    op.done = op.size;
    finish(op, NoError);
    return true;
}

// Starts `op` on the file: true when it completed at once (lastError() tells a failure apart
// through op.error), false when it is pending on its event.
bool start(Overlapped& op, int fd, std::uint64_t sent = 0)
{
    op.fd = fd;
    op.done = 0;
    op.sent = sent;
    op.complete = false;
    op.error = NoError;
    return progress(op);
}

}  // namespace

Event Event::create()
{
    Event event;
    // Non-blocking, so that drain() returns at once when the count has already been taken.
    event.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    event.signalled = std::make_unique<std::atomic<bool>>(false);
    return event;
}

Event::~Event()
{
    if (fd >= 0)
        ::close(fd);
}

// The moved-from event keeps no flag, but its fd of -1 makes set() and reset() return before they
// would touch it.
Event::Event(Event&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      pending(std::exchange(other.pending, nullptr)),
      signalled(std::move(other.signalled))
{
}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        pending = std::exchange(other.pending, nullptr);
        signalled = std::move(other.signalled);
    }
    return *this;
}

void Event::set() const
{
    const std::uint64_t one = 1;
    if (fd < 0)
        return;
    // Flagged before the count is written: a reset in between that finds no count leaves the
    // event set, as if it had been set after the reset.
    signalled->store(true);
    (void)!::write(fd, &one, sizeof one);
}

void Event::reset() const
{
    // The flag spares the read system call when the event was not set.
    if (fd >= 0 && signalled->exchange(false))
        drain();
}

void Event::drain() const
{
    // One read takes the whole count, so several set() calls before it amount to one.
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

std::uint32_t Event::wait(std::uint32_t timeoutMs)
{
    if (fd < 0) {
        failWith(InvalidHandle);
        return WaitFailed;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tried before polling, because a PDU already buffered in user space does not make the
        // socket readable and poll() could sleep over it. Completion counts as the event being
        // signalled, though nothing is written to the eventfd.
        if (pending && progress(*pending)) {
            pending = nullptr;
            return WaitObject0;
        }
        int waitMs = -1;
        if (timeoutMs != Infinite) {
            // A deadline already passed still polls once with 0, so a timeout of 0 tests the event
            // without blocking.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {pending ? pending->fd : -1, 0, 0}};
        if (pending)
            fds[1].events = pending->writing ? POLLOUT : POLLIN;
        const int n = ::poll(fds, pending ? 2 : 1, waitMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failWith(InvalidHandle);
            return WaitFailed;
        }
        if (n == 0)
            return WaitTimeout;
        // Also reached for a hang-up or error, which poll() reports unasked; progress() then gets
        // the result from the socket itself.
        if (pending && fds[1].revents != 0)
            continue;
        if (fds[0].revents != 0) {
            // Taking the signal here makes the event auto-reset: one set() releases one wait.
            signalled->store(false);
            drain();
            return WaitObject0;
        }
    }
}

ChannelFile::ChannelFile() = default;

ChannelFile::~ChannelFile()
{
    close();
}

// The FrameReader stays at its address when its owner changes, so a read pending on the moved file
// can go on.
ChannelFile::ChannelFile(ChannelFile&& other) noexcept : fd(std::exchange(other.fd, -1)), ahead(std::move(other.ahead))
{
}

ChannelFile& ChannelFile::operator=(ChannelFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
        ahead = std::move(other.ahead);
    }
    return *this;
}

bool ChannelFile::duplicate(FileHandle source, ChannelFile& target, bool closeSource)
{
    // The copy is made before anything is closed, so on failure both source and target stay as
    // they were.
    const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return failWith(InvalidHandle);
    if (closeSource)
        ::close(source);
    target.close();
    target.fd = copy;
    return true;
}

void ChannelFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // What the old descriptor gave never reaches the reads of the next one.
    if (ahead)
        ahead->clear();
}

bool ChannelFile::read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead, Overlapped& overlapped)
{
    if (fd < 0 || !overlapped.event || !overlapped.event->valid())
        return failWith(InvalidHandle);
    if (!buffer || !bytesRead || size == 0)
        return failWith(InvalidParameter);
    if (!ahead)
        ahead = std::make_unique<FrameReader>(kReadBlock);
    overlapped.writing = false;
    overlapped.ahead = ahead.get();
    overlapped.readInto = static_cast<std::uint8_t*>(buffer);
    overlapped.size = size;
    // While pending, the event holds a bare pointer to the operation. It has room for one: another
    // operation parked on the same event takes its place, and the first then advances only through
    // overlappedResult().
    if (!start(overlapped, fd)) {
        overlapped.event->pending = &overlapped;
        return failWith(IoPending);
    }
    *bytesRead = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

bool ChannelFile::write(const void* data, std::uint32_t size, std::uint32_t* bytesWritten, Overlapped& overlapped,
                        std::uint64_t streamSent)
{
    if (fd < 0 || !overlapped.event || !overlapped.event->valid())
        return failWith(InvalidHandle);
    // streamSent counts stream bytes, heads included, so a write that tryWrite() left unfinished
    // can go on here. `data` must then be head and data joined into one run of the same total
    // size, since the PDU places follow from that size. At least one byte has to be left to send.
    if (!data || !bytesWritten || size == 0 || streamSent >= streamBytes(size))
        return failWith(InvalidParameter);
    overlapped.writing = true;
    overlapped.writeHead = nullptr;
    overlapped.writeHeadSize = 0;
    overlapped.writeFrom = static_cast<const std::uint8_t*>(data);
    overlapped.size = size;
    if (!start(overlapped, fd, streamSent)) {
        overlapped.event->pending = &overlapped;
        return failWith(IoPending);
    }
    *bytesWritten = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

bool ChannelFile::tryWrite(const void* head, std::uint32_t headSize, const void* data, std::uint32_t size,
                           std::uint64_t* streamSent)
{
    if (!streamSent)
        return failWith(InvalidParameter);
    *streamSent = 0;
    if (fd < 0)
        return failWith(InvalidHandle);
    // Added in 64 bits, as a 32-bit sum could wrap and pass for a small write. An empty write is
    // refused because it would make no PDU.
    if ((headSize > 0 && !head) || (size > 0 && !data) || headSize + static_cast<std::uint64_t>(size) == 0 ||
        headSize + static_cast<std::uint64_t>(size) > 0xFFFFFFFFu)
        return failWith(InvalidParameter);
    // This operation has no event and ends with the call, so nothing sends the rest later. After
    // IoPending with a non-zero *streamSent the caller has to finish from there before writing
    // anything else, or the reader would take the new bytes as part of the cut PDU.
    Overlapped op;
    op.writing = true;
    op.writeHead = static_cast<const std::uint8_t*>(head);
    op.writeHeadSize = headSize;
    op.writeFrom = static_cast<const std::uint8_t*>(data);
    op.size = headSize + size;
    const bool finished = start(op, fd);
    *streamSent = op.sent;
    if (!finished)
        return failWith(IoPending);
    return op.error == NoError || failWith(op.error);
}

bool ChannelFile::readBuffered(std::uint32_t size) const
{
    // False before the first read(), which creates the reader.
    return fd >= 0 && ahead && ahead->ready(size);
}

bool ChannelFile::overlappedResult(Overlapped& overlapped, std::uint32_t* bytes, bool wait)
{
    if (!bytes)
        return failWith(InvalidParameter);
    // Even without `wait` this moves the operation on once. With it, a wake-up from set() alone
    // just leads to another round.
    while (!progress(overlapped)) {
        if (!wait || !overlapped.event || overlapped.event->wait(Infinite) == WaitFailed)
            return failWith(IoIncomplete);
    }
    // Detached only if the event still holds this operation, not a later one. Left there, the
    // finished operation would satisfy the next wait() at once, or be reached after its storage is
    // gone.
    if (overlapped.event && overlapped.event->pending == &overlapped)
        overlapped.event->pending = nullptr;
    *bytes = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

}  // namespace VChannel
}  // namespace Platform
