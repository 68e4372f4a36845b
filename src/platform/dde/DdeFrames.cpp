/*
 * Moves length-prefixed frames over a stream socket and supplies the peer check and socket path
 * that client and server share. receive turns its time-out into one deadline and passes it to
 * readExactly, which collects header, type and payload in turn and waits in waitReadable before
 * each read. The deadline is measured on the clock of nowMs, and a negative one means no limit.
 * The functions keep no state between calls and leave closing the socket to the caller.
 */
#include "DdeFrames.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Dde.h"

namespace Platform {
namespace Dde {
namespace Frames {

namespace {

constexpr std::size_t headerBytes = 4;

// Waits until socket is readable; false on time-out.
bool waitReadable(int socket, std::int64_t deadline)
{
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            // The remaining time is worked out anew on each turn, so a wait cut short by a signal
            // does not extend the deadline.
            const std::int64_t left = deadline - nowMs();
            if (left <= 0)
                return false;
            wait = int(left);
        }
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // the read reports the failure
    }
}

// Reads exactly size bytes before the deadline.
Result readExactly(int socket, std::uint8_t* data, std::size_t size, std::int64_t deadline)
{
    std::size_t done = 0;
    // A stream may deliver fewer bytes than asked for, hence the loop. A size of 0 returns Ok
    // without waiting, which is how a frame with no payload passes.
    while (done < size) {
        if (!waitReadable(socket, deadline))
            return Result::TimedOut;
        const ssize_t got = ::recv(socket, data + done, size - done, 0);
        if (got == 0)
            return Result::Closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Result::Broken;
        }
        done += size_t(got);
    }
    return Result::Ok;
}

}  // namespace

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool send(int socket, Type type, const std::vector<std::uint8_t>& payload)
{
    // The length counts the type byte too, so the largest payload is maxFrameBytes - 1.
    if (payload.size() + 1 > maxFrameBytes)
        return false;
    const std::uint32_t length = std::uint32_t(payload.size() + 1);
    std::vector<std::uint8_t> frame;
    frame.reserve(headerBytes + length);
    // Little-endian: an acknowledgement with one payload byte has length 2, and a processed one
    // travels as 02 00 00 00 02 01.
    for (std::size_t i = 0; i < headerBytes; ++i)
        frame.push_back(std::uint8_t(length >> (8 * i)));
    frame.push_back(type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL makes a vanished peer show up as an error here instead of a SIGPIPE that
        // could end the process.
        const ssize_t sent = ::send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += size_t(sent);
    }
    return true;
}

Result receive(int socket, int timeoutMs, Type& type, std::vector<std::uint8_t>& payload)
{
    // One deadline covers the whole frame, so a peer that trickles bytes cannot restart the wait.
    const std::int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    std::uint8_t header[headerBytes];
    Result result = readExactly(socket, header, headerBytes, deadline);
    if (result != Result::Ok)
        return result;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < headerBytes; ++i)
        length |= std::uint32_t(header[i]) << (8 * i);
    // The length is checked before anything is allocated for it.
    if (length < 1 || length > maxFrameBytes)
        return Result::Broken;
    std::uint8_t kind = 0;
    result = readExactly(socket, &kind, 1, deadline);
    // Once the header is in, an end of stream means a frame cut short, so Closed becomes Broken.
    if (result != Result::Ok)
        return result == Result::Closed ? Result::Broken : result;
    if (kind != Execute && kind != Acknowledge)
        return Result::Broken;
    payload.assign(length - 1, 0);
    result = readExactly(socket, payload.data(), payload.size(), deadline);
    if (result != Result::Ok)
        return result == Result::Closed ? Result::Broken : result;
    type = Type(kind);
    return Result::Ok;
}

bool peerIsSameUser(int socket)
{
    // The kernel fills in these credentials, so the peer cannot choose what it reports.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

std::string socketPath(const std::string& folder, const std::string& service, const std::string& topic)
{
    const std::string path = folder + "/" + service + "@" + topic;
    // Equality is refused as well, because sun_path must also hold the terminating zero.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return std::string();
    return path;
}

}  // namespace Frames
}  // namespace Dde
}  // namespace Platform
