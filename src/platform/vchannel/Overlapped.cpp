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
#include <vector>

#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/HostSocket.h"

namespace Platform {
namespace VChannel {

namespace {

void put32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t socketError(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? BrokenPipe : InvalidHandle;
}

void finish(Overlapped& op, std::uint32_t error)
{
    op.complete = true;
    op.error = error;
}

// PDUs handed to or taken from the socket in one system call.
constexpr unsigned kBatch = MessageBatch;
// What the read-ahead slots of a file may take together: reads of larger buffers get fewer
// slots (one at least).
constexpr std::size_t kReadAheadBytes = 256 * 1024;

}  // namespace

// The PDUs one system call took from the socket, handed out one per read in order. A slot holds
// what a read of the size asked when they were taken would have got (a longer PDU is cut there).
struct ReadAhead {
    std::vector<std::uint8_t> storage;
    std::size_t slotSize = 0;
    std::uint32_t sizes[kBatch] = {};
    unsigned count = 0;
    unsigned next = 0;

    bool empty() const { return next == count; }

    // Takes what the socket holds, up to the slots there are: how many PDUs, or -1 with errno.
    int fill(int fd, std::uint32_t readSize)
    {
        const unsigned slots = static_cast<unsigned>(std::clamp<std::size_t>(kReadAheadBytes / readSize, 1, kBatch));
        slotSize = readSize;
        if (storage.size() < slots * slotSize)
            storage.resize(slots * slotSize);
        next = 0;
        const int n = receiveMessages(fd, storage.data(), slotSize, slots, sizes);
        count = n > 0 ? static_cast<unsigned>(n) : 0;
        return n;
    }
};

namespace {

// Carries the operation on as far as the socket lets it without waiting; true once it is
// complete (done or failed).
bool progress(Overlapped& op)
{
    if (op.complete)
        return true;
    if (!op.writing) {
        ReadAhead& ahead = *op.ahead;
        if (ahead.empty()) {
            const int n = ahead.fill(op.fd, op.size);
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n < 0) {
                finish(op, socketError(errno));
                return true;
            }
        }
        const std::uint32_t size = ahead.sizes[ahead.next];
        const std::uint8_t* pdu = ahead.storage.data() + ahead.next * ahead.slotSize;
        ++ahead.next;
        if (size == 0) {
            // The bridge's end of the channel is gone.
            finish(op, BrokenPipe);
        } else {
            op.done = std::min(size, op.size);
            std::memcpy(op.readInto, pdu, op.done);
            finish(op, NoError);
        }
        return true;
    }
    while (op.done < op.size) {
        std::uint8_t headers[kBatch][ChannelPduHeaderSize];
        iovec parts[kBatch][2];
        mmsghdr messages[kBatch];
        unsigned count = 0;
        for (std::uint32_t at = op.done; count < kBatch && at < op.size; ++count) {
            const std::uint32_t piece = std::min(ChannelPduDataSize, op.size - at);
            put32(headers[count], op.size);
            put32(headers[count] + 4, (at == 0 ? ChannelFlagFirst : 0) | (at + piece == op.size ? ChannelFlagLast : 0));
            parts[count][0] = {headers[count], ChannelPduHeaderSize};
            parts[count][1] = {const_cast<std::uint8_t*>(op.writeFrom + at), piece};
            messages[count] = {};
            messages[count].msg_hdr.msg_iov = parts[count];
            messages[count].msg_hdr.msg_iovlen = 2;
            at += piece;
        }
        const int n = ::sendmmsg(op.fd, messages, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n < 0) {
            finish(op, socketError(errno));
            return true;
        }
        for (int i = 0; i < n; ++i)
            op.done += static_cast<std::uint32_t>(parts[i][1].iov_len);
    }
    finish(op, NoError);
    return true;
}

// Starts `op` on the file: true when it completed at once (lastError() tells a failure apart
// through op.error), false when it is pending on its event.
bool start(Overlapped& op, int fd)
{
    op.fd = fd;
    op.done = 0;
    op.complete = false;
    op.error = NoError;
    return progress(op);
}

}  // namespace

Event Event::create()
{
    Event event;
    event.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    event.signalled = std::make_unique<std::atomic<bool>>(false);
    return event;
}

Event::~Event()
{
    if (fd >= 0)
        ::close(fd);
}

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
    if (fd >= 0 && signalled->exchange(false))
        drain();
}

void Event::drain() const
{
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
        if (pending && progress(*pending)) {
            pending = nullptr;
            return WaitObject0;
        }
        int waitMs = -1;
        if (timeoutMs != Infinite) {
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
        if (pending && fds[1].revents != 0)
            continue;
        if (fds[0].revents != 0) {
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
        ahead->next = ahead->count = 0;
}

bool ChannelFile::read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead, Overlapped& overlapped)
{
    if (fd < 0 || !overlapped.event || !overlapped.event->valid())
        return failWith(InvalidHandle);
    if (!buffer || !bytesRead || size == 0)
        return failWith(InvalidParameter);
    if (!ahead)
        ahead = std::make_unique<ReadAhead>();
    overlapped.writing = false;
    overlapped.ahead = ahead.get();
    overlapped.readInto = static_cast<std::uint8_t*>(buffer);
    overlapped.size = size;
    if (!start(overlapped, fd)) {
        overlapped.event->pending = &overlapped;
        return failWith(IoPending);
    }
    *bytesRead = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

bool ChannelFile::write(const void* data, std::uint32_t size, std::uint32_t* bytesWritten, Overlapped& overlapped)
{
    if (fd < 0 || !overlapped.event || !overlapped.event->valid())
        return failWith(InvalidHandle);
    if (!data || !bytesWritten || size == 0)
        return failWith(InvalidParameter);
    overlapped.writing = true;
    overlapped.writeFrom = static_cast<const std::uint8_t*>(data);
    overlapped.size = size;
    if (!start(overlapped, fd)) {
        overlapped.event->pending = &overlapped;
        return failWith(IoPending);
    }
    *bytesWritten = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

bool ChannelFile::overlappedResult(Overlapped& overlapped, std::uint32_t* bytes, bool wait)
{
    if (!bytes)
        return failWith(InvalidParameter);
    while (!progress(overlapped)) {
        if (!wait || !overlapped.event || overlapped.event->wait(Infinite) == WaitFailed)
            return failWith(IoIncomplete);
    }
    if (overlapped.event && overlapped.event->pending == &overlapped)
        overlapped.event->pending = nullptr;
    *bytes = overlapped.done;
    return overlapped.error == NoError || failWith(overlapped.error);
}

}  // namespace VChannel
}  // namespace Platform
