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
#include <utility>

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

// Carries the operation on as far as the socket lets it without waiting; true once it is
// complete (done or failed).
bool progress(Overlapped& op)
{
    if (op.complete)
        return true;
    if (!op.writing) {
        for (;;) {
            const ssize_t n = ::recv(op.fd, op.readInto, op.size, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n < 0) {
                finish(op, socketError(errno));
            } else if (n == 0) {
                // The bridge's end of the channel is gone.
                finish(op, BrokenPipe);
            } else {
                op.done = static_cast<std::uint32_t>(n);
                finish(op, NoError);
            }
            return true;
        }
    }
    while (op.done < op.size) {
        const std::uint32_t piece = std::min(ChannelPduDataSize, op.size - op.done);
        std::uint8_t header[ChannelPduHeaderSize];
        put32(header, op.size);
        put32(header + 4, (op.done == 0 ? ChannelFlagFirst : 0) | (op.done + piece == op.size ? ChannelFlagLast : 0));
        iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(op.writeFrom + op.done), piece}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(op.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n < 0) {
            finish(op, socketError(errno));
            return true;
        }
        op.done += piece;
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
    return event;
}

Event::~Event()
{
    if (fd >= 0)
        ::close(fd);
}

Event::Event(Event&& other) noexcept : fd(std::exchange(other.fd, -1)), pending(std::exchange(other.pending, nullptr))
{
}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        pending = std::exchange(other.pending, nullptr);
    }
    return *this;
}

void Event::set() const
{
    const std::uint64_t one = 1;
    if (fd >= 0)
        (void)!::write(fd, &one, sizeof one);
}

void Event::reset() const
{
    std::uint64_t count = 0;
    if (fd >= 0)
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
            reset();
            return WaitObject0;
        }
    }
}

ChannelFile::~ChannelFile()
{
    close();
}

ChannelFile::ChannelFile(ChannelFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

ChannelFile& ChannelFile::operator=(ChannelFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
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
}

bool ChannelFile::read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead, Overlapped& overlapped)
{
    if (fd < 0 || !overlapped.event || !overlapped.event->valid())
        return failWith(InvalidHandle);
    if (!buffer || !bytesRead || size == 0)
        return failWith(InvalidParameter);
    overlapped.writing = false;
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
