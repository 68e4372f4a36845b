/*
 * Stream sockets in the local file system, for processes of the same user. A Listener binds a
 * path, such as one from runtimePath, and accepts peers; connectTo reaches such a path, and
 * connectedPair makes both ends at once. The objects own their descriptors, with -1 for none, and
 * moving one hands the descriptor over. A Wakeup is polled beside a Connection's socket, so that
 * another thread can end a wait. Failures come back as return values, with a text where the caller
 * passes an error string.
 */
#include "platform/localsocket/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace LocalSocket {

namespace {

// A null error means that the caller does not want the text.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Must be called before any cleanup, since close and unlink may overwrite errno; the failure paths
// below keep that order.
std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The path must leave room for its terminating zero: with the 108 bytes of sun_path on Linux, 107
// characters are the most.
bool fillAddress(const std::string& path, sockaddr_un& address, std::string* error)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        setError(error, "socket path is empty or too long: " + path);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel records these credentials itself, so the peer cannot state others. If they cannot be
// read, the peer counts as another user.
bool peerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

void closeDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Move-assignment of an owned descriptor: closes the own one and takes the other's.
void takeDescriptor(int& own, int& other)
{
    // Without this check a self-assignment would close the descriptor and then lose it.
    if (&own == &other)
        return;
    closeDescriptor(own);
    own = other;
    other = -1;
}

}  // namespace

// Non-blocking, so that drain returns at once when nothing has been signalled.
Wakeup::Wakeup() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup()
{
    closeDescriptor(fd);
}

Wakeup& Wakeup::operator=(Wakeup&& other) noexcept
{
    takeDescriptor(fd, other.fd);
    return *this;
}

void Wakeup::signal() const
{
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read takes the whole counter and resets it to zero, so several signals before a drain count
// as one. Until then the descriptor stays readable and further waits end at once.
void Wakeup::drain() const
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

Connection::~Connection()
{
    closeDescriptor(fd);
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    takeDescriptor(fd, other.fd);
    return *this;
}

// send may take only part of the data, so the loop goes on behind what was taken. After false,
// some of the bytes may already have been sent.
bool Connection::writeAll(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which
        // would end the process by default.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns how many bytes were taken, possibly fewer than asked, and the caller goes on from there.
// Without wait, 0 means that the socket's buffer is full; -1 is a failure.
ssize_t Connection::writeSome(const std::uint8_t* data, std::size_t size, bool wait)
{
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        const ssize_t n = ::send(fd, data, size, flags);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Sends two buffers in one call without joining them first. The count returned runs across both:
// with parts of 4 and 100 bytes, 10 means the whole first part and 6 bytes of the second.
ssize_t Connection::writeSome(const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                              std::size_t secondSize, bool wait)
{
    // iovec has no const form; sendmsg only reads from the buffers.
    iovec parts[2] = {{const_cast<std::uint8_t*>(first), firstSize}, {const_cast<std::uint8_t*>(second), secondSize}};
    msghdr message{};
    // An empty first part is left out by starting at the second element.
    message.msg_iov = firstSize ? parts : parts + 1;
    message.msg_iovlen = firstSize ? 2 : 1;
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &message, flags);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// A 0 from recv means that the peer has closed its end, so "no data at present" needs the separate
// value NothingYet.
ssize_t Connection::readSome(std::uint8_t* buffer, std::size_t capacity, bool wait)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, capacity, wait ? 0 : MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? NothingYet : -1;
    }
}

// The wakeup is not drained here; that is left to the caller.
Connection::Readiness Connection::waitReadable(const Wakeup& wakeup, int timeoutMs) const
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeup.fd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(p, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Readiness::Failed;
        if (ready == 0)
            return Readiness::TimedOut;
        // The wakeup goes first: when data is waiting as well, the answer is Woken and the data
        // stays for a later call. A hangup or error on the socket counts as Readable, and the next
        // read then reports it.
        if (p[1].revents != 0)
            return Readiness::Woken;
        return Readiness::Readable;
    }
}

// Ends both directions and wakes a thread blocked on the socket. The descriptor stays open until
// the destructor, so its number cannot be reused under such a thread.
void Connection::shutdown()
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

std::pair<Connection, Connection> connectedPair()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    return {Connection(fds[0]), Connection(fds[1])};
}

// Only builds the path and creates nothing. The folder must belong to the effective user and give
// group and others no rights: mode 0700 passes, 0750 is refused.
std::string runtimePath(const std::string& name, std::string* error)
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) {
        setError(error, "XDG_RUNTIME_DIR is not set");
        return {};
    }
    struct stat info {};
    if (::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        setError(error, std::string("XDG_RUNTIME_DIR is not a folder: ") + dir);
        return {};
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        setError(error, std::string("XDG_RUNTIME_DIR is not private to this user: ") + dir);
        return {};
    }
    return std::string(dir) + "/" + name;
}

Connection connectTo(const std::string& path, std::string* error)
{
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errnoText("socket"));
        return {};
    }
    // Takes ownership before connecting, so a failed connect closes the descriptor on return.
    Connection connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setError(error, errnoText("connect " + path));
        return {};
    }
    return connection;
}

Listener::~Listener()
{
    close();
}

// The source is left without descriptor and path, so its destructor neither closes the socket nor
// removes the file.
Listener::Listener(Listener&& other) noexcept : fd(other.fd), socketPath(std::move(other.socketPath))
{
    other.fd = -1;
    other.socketPath.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept
{
    if (this != &other) {
        // The own socket and its file go first, before the members that name them are overwritten.
        close();
        fd = other.fd;
        socketPath = std::move(other.socketPath);
        other.fd = -1;
        other.socketPath.clear();
    }
    return *this;
}

// Does nothing when not listening, so it can be called repeatedly. The path is needed for unlink
// and is cleared only afterwards.
void Listener::close()
{
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    ::unlink(socketPath.c_str());
    socketPath.clear();
}

// Ends any earlier listening first, even if the new path then fails.
bool Listener::listen(const std::string& path, std::string* error)
{
    close();
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return false;
    struct stat info {};
    // bind fails on an existing file, and a socket file outlives a process that ended without
    // close, so it is removed here. lstat does not follow links: a symbolic link is refused like
    // any other file that is not a socket.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            setError(error, "not a socket, left alone: " + path);
            return false;
        }
        ::unlink(path.c_str());
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        setError(error, errnoText("socket"));
        return false;
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setError(error, errnoText("bind " + path));
        ::close(s);
        return false;
    }
    // The folder is private already; the file itself is owner-only as well, and every
    // accepted peer is checked below.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(s, 4) != 0) {
        setError(error, errnoText("listen " + path));
        ::close(s);
        ::unlink(path.c_str());
        return false;
    }
    // The members are set only after every step has succeeded, so a failed call leaves the object
    // not listening.
    fd = s;
    socketPath = path;
    return true;
}

// A negative timeoutMs waits without limit, as poll defines it.
Connection Listener::accept(int timeoutMs, std::string* error)
{
    if (fd < 0) {
        setError(error, "not listening");
        return {};
    }
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        setError(error, ready == 0 ? "no connection within the time limit" : errnoText("poll"));
        return {};
    }
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        setError(error, errnoText("accept"));
        return {};
    }
    // Owned before the check, so a refused peer's descriptor is closed on return.
    Connection connection(c);
    if (!peerIsSameUser(c)) {
        setError(error, "a peer of another user was refused");
        return {};
    }
    return connection;
}

}  // namespace LocalSocket
}  // namespace Platform
