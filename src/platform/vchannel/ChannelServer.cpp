/*
 * Serves one named channel on a Unix socket to one connected program at a time. After listen(),
 * the wait() calls accept connections, read bytes and hand out one message per call, from a batch
 * of read slots or, on a stream, from the frame buffer. A number raised at each change of
 * connection marks whose input is buffered, so that leftovers of an earlier peer are not
 * delivered. Sends go straight to the socket under a mutex that changes of connection also take.
 */
#include "platform/vchannel/ChannelServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/vchannel/HostSocket.h"

namespace Platform {
namespace VChannel {

namespace {

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// What the read slots take together at most; one slot at least.
constexpr std::size_t kSlotBytes = 4u * 1024u * 1024u;
// Messages handed to or taken from the socket in one system call at most.
constexpr unsigned kBatch = MessageBatch;
// What one read of a stream carriage takes at most.
constexpr std::size_t kStreamBlock = 256u * 1024u;

void putLength(std::uint8_t* out, std::size_t size)
{
    for (std::size_t i = 0; i < FrameHeaderSize; ++i)
        out[i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// Moves the parts on past `sent` bytes: how many parts are left.
std::size_t advance(iovec*& parts, std::size_t count, std::size_t sent)
{
    // Parts sent whole are skipped and the first unfinished one is trimmed in place, so the
    // caller's array changes. With parts of 4, 8 and 1600 bytes and 10 sent, the 4 goes, 6 of the
    // 8 go, and 2 parts are left, the first with 2 bytes.
    while (count > 0 && sent >= parts->iov_len) {
        sent -= parts->iov_len;
        ++parts;
        --count;
    }
    if (count > 0) {
        parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + sent;
        parts->iov_len -= sent;
    }
    return count;
}

// All of the parts to a stream socket, waiting as long as it takes.
bool writeAll(int fd, iovec* parts, std::size_t count)
{
    count = advance(parts, count, 0);
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        count = advance(parts, count, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Takes as many read slots as fit in kSlotBytes, from 1 to kBatch: a largest message of 8 MiB
// gives 4 / 8 = 0, raised to 1. The initialisers read slotSize and then slotCount, so the members
// must be declared in that order.
ChannelServer::ChannelServer(Carriage carriage, std::size_t largestMessage)
    : carriage(carriage),
      slotSize(std::max<std::size_t>(largestMessage, 1)),
      slotCount(static_cast<unsigned>(std::clamp<std::size_t>(kSlotBytes / slotSize, 1, kBatch))),
      slotSizes(carriage == Carriage::Messages ? slotCount : 0),
      frames(kStreamBlock)
{
}

ChannelServer::~ChannelServer()
{
    if (peerFd >= 0)
        ::close(peerFd);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(socketPath.c_str());
    }
}

bool ChannelServer::listen(const std::string& folder, const std::string& channelName, std::string* error)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "cannot create " + folder + ": " + std::strerror(errno));
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder is turned down too. mkdir
    // leaves an existing folder as it was, so its owner and mode are checked here.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        setError(error, folder + " is no folder private to this user");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + channelName;
    // The >= keeps one byte for the ending zero that the copy below includes: with a sun_path of
    // 108 bytes, 107 characters fit.
    if (path.size() >= sizeof address.sun_path) {
        setError(error, "socket path too long: " + path);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier host goes; any other file stays.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setError(error, path + " exists and is no socket");
            return false;
        }
        ::unlink(path.c_str());
    }
    listenFd = ::socket(AF_UNIX, (carriage == Carriage::Stream ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        setError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    // bind() creates the socket file under this mask, 0777 without 0177 being 0600, so it is
    // closed to others from the start. The mask belongs to the whole process and is put back at
    // once.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd, 4) != 0) {
        setError(error, "cannot listen at " + path + ": " + std::strerror(errno));
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    socketPath = path;
    return true;
}

// Refills the slots with one batch and records which connection it came from. The caller reads
// errno after a negative result, so nothing after the read may disturb it.
int ChannelServer::takeMessages()
{
    // One buffer for every read: a message costs the copy of its own bytes only.
    if (receiveBuffer.size() < slotCount * slotSize)
        receiveBuffer.resize(slotCount * slotSize);
    const int n = receiveMessages(peerFd, receiveBuffer.data(), slotSize, slotCount, slotSizes.data());
    nextSlot = 0;
    slotsTaken = n > 0 ? static_cast<unsigned>(n) : 0;
    slotsPeer = peerNumber;
    return n;
}

ChannelServer::Event ChannelServer::wait(std::vector<std::uint8_t>& message, int timeoutMs)
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const Event event = wait(&data, &size, timeoutMs);
    if (event == Event::Message)
        message.assign(data, data + size);
    else
        message.clear();
    return event;
}

// Hands out a pointer into the server's own buffer, so the bytes hold only until a later wait
// refills it. A negative timeoutMs waits without limit.
ChannelServer::Event ChannelServer::wait(const std::uint8_t** data, std::size_t* size, int timeoutMs)
{
    if (listenFd < 0)
        return Event::Failed;
    if (carriage == Carriage::Stream)
        return waitOnStream(data, size, timeoutMs);
    // While slots of the current connection remain, they are handed out without a poll, so a new
    // connection is noticed only once they are used up.
    const bool taken = nextSlot < slotsTaken && slotsPeer == peerNumber && peerFd >= 0;
    if (!taken) {
        nextSlot = slotsTaken = 0;
        if (const std::optional<Event> ended = waitForBytes(timeoutMs))
            return *ended;
        const int got = takeMessages();
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return Event::TimedOut;
    }
    if (nextSlot < slotsTaken) {
        *size = slotSizes[nextSlot];
        *data = receiveBuffer.data() + nextSlot * slotSize;
        ++nextSlot;
        // A slot of size 0 is the end of a sequenced-packet connection, so it falls through to the
        // disconnect.
        if (*size > 0)
            return Event::Message;
    }
    // The end of the program's connection (or a read error).
    nextSlot = slotsTaken = 0;
    dropConnection();
    return Event::Disconnected;
}

bool ChannelServer::buffered() const
{
    if (peerFd < 0)
        return false;
    if (carriage == Carriage::Stream)
        return framesPeer == peerNumber && frames.ready(slotSize);
    return nextSlot < slotsTaken && slotsPeer == peerNumber && slotSizes[nextSlot] > 0;
}

ChannelServer::Event ChannelServer::waitOnStream(const std::uint8_t** data, std::size_t* size, int timeoutMs)
{
    // The connection changed since the last read: a partial frame left from the old one would make
    // the new one's bytes be cut at wrong places.
    if (framesPeer != peerNumber) {
        frames.clear();
        framesPeer = peerNumber;
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that bytes arriving in pieces do not extend the wait: with 100 ms given and a
    // piece after 30, the next poll gets about 70.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        std::uint32_t length = 0;
        if (peerFd >= 0 && frames.next(slotSize, data, &length)) {
            *size = length;
            return Event::Message;
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::max<long long>(left, 0));
        }
        if (const std::optional<Event> ended = waitForBytes(waitMs))
            return *ended;
        const long got = frames.fill(peerFd);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got > 0)
            continue;
        // The end of the program's connection (a message torn there is lost with it), or a read
        // error.
        frames.clear();
        dropConnection();
        return Event::Disconnected;
    }
}

std::optional<ChannelServer::Event> ChannelServer::waitForBytes(int timeoutMs)
{
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {peerFd, POLLIN, 0}};
    const int n = ::poll(fds, peerFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? Event::TimedOut : Event::Failed;
    if (n == 0)
        return Event::TimedOut;
    // The peer goes first: a waiting connection is accepted only when the peer has no event. A
    // hang-up also sets revents, so the caller's read then finds the end.
    if (peerFd < 0 || fds[1].revents == 0)
        return accept();
    return std::nullopt;
}

// Takes a new connection in place of the current one. One from another user is closed and leaves
// the current peer as it was.
ChannelServer::Event ChannelServer::accept()
{
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return Event::TimedOut;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        ::close(fd);
        return Event::Refused;
    }
    if (carriage == Carriage::Stream)
        setStreamBuffer(fd);
    // Under the lock, so that no send is using the old descriptor when it is closed and its number
    // can be reused. Raising peerNumber makes buffered input of the old connection stale.
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd >= 0)
        ::close(peerFd);
    peerFd = fd;
    ++peerNumber;
    return Event::Connected;
}

// Waits until the whole message is taken. The lock is held throughout, so that on a stream the
// lengths and data of two senders cannot mix.
bool ChannelServer::send(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd < 0)
        return false;
    if (carriage == Carriage::Stream) {
        std::uint8_t length[FrameHeaderSize];
        putLength(length, size);
        iovec parts[2] = {{length, sizeof length}, {const_cast<std::uint8_t*>(data), size}};
        return writeAll(peerFd, parts, 2);
    }
    for (;;) {
        const ssize_t n = ::send(peerFd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(size);
    }
}

// Full means that not a byte went, so the same message can be tried again. On a stream the call
// can still wait, once part of the message has gone.
ChannelServer::SendResult ChannelServer::trySend(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd < 0)
        return SendResult::Failed;
    if (carriage == Carriage::Stream) {
        std::uint8_t length[FrameHeaderSize];
        putLength(length, size);
        iovec parts[2] = {{length, sizeof length}, {const_cast<std::uint8_t*>(data), size}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ssize_t n = -1;
        do
            n = ::sendmsg(peerFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::Full : SendResult::Failed;
        // Begun, the message is finished: a stream cannot take back half of one.
        iovec* rest = parts;
        const std::size_t left = advance(rest, 2, static_cast<std::size_t>(n));
        return writeAll(peerFd, rest, left) ? SendResult::Sent : SendResult::Failed;
    }
    for (;;) {
        const ssize_t n = ::send(peerFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return SendResult::Full;
        return n == static_cast<ssize_t>(size) ? SendResult::Sent : SendResult::Failed;
    }
}

// Sends two-part messages in batches, to save system calls. False can come after some of them have
// already gone.
bool ChannelServer::sendAll(const Parts* messages, std::size_t count)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd < 0)
        return false;
    if (carriage == Carriage::Stream) {
        while (count > 0) {
            const unsigned batch = static_cast<unsigned>(std::min<std::size_t>(count, kBatch));
            std::uint8_t lengths[kBatch][FrameHeaderSize];
            iovec parts[kBatch * 3];
            for (unsigned i = 0; i < batch; ++i) {
                // The length covers head and data together, without its own bytes: a head of 8 and
                // data of 1600 give 1608.
                putLength(lengths[i], messages[i].headSize + messages[i].dataSize);
                parts[3 * i] = {lengths[i], FrameHeaderSize};
                parts[3 * i + 1] = {const_cast<std::uint8_t*>(messages[i].head), messages[i].headSize};
                parts[3 * i + 2] = {const_cast<std::uint8_t*>(messages[i].data), messages[i].dataSize};
            }
            if (!writeAll(peerFd, parts, 3 * batch))
                return false;
            messages += batch;
            count -= batch;
        }
        return true;
    }
    while (count > 0) {
        const unsigned batch = static_cast<unsigned>(std::min<std::size_t>(count, kBatch));
        iovec parts[kBatch][2];
        mmsghdr out[kBatch];
        for (unsigned i = 0; i < batch; ++i) {
            parts[i][0] = {const_cast<std::uint8_t*>(messages[i].head), messages[i].headSize};
            parts[i][1] = {const_cast<std::uint8_t*>(messages[i].data), messages[i].dataSize};
            out[i] = {};
            out[i].msg_hdr.msg_iov = parts[i];
            out[i].msg_hdr.msg_iovlen = 2;
        }
        const int n = ::sendmmsg(peerFd, out, batch, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (out[i].msg_len != messages[i].headSize + messages[i].dataSize)
                return false;
        }
        // sendmmsg may take fewer than the batch: with 5 of 8 taken, the loop goes on from the
        // sixth.
        messages += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ChannelServer::connected() const
{
    std::lock_guard<std::mutex> guard(sendMutex);
    return peerFd >= 0;
}

// Does nothing without a peer, so a second call neither closes another descriptor nor raises
// peerNumber again.
void ChannelServer::dropConnection()
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd >= 0) {
        ::shutdown(peerFd, SHUT_RDWR);
        ::close(peerFd);
        peerFd = -1;
        ++peerNumber;
    }
}

}  // namespace VChannel
}  // namespace Platform
