#include "platform/vchannel/ChannelServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {
namespace VChannel {

namespace {

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// The largest message a read here takes whole.
constexpr std::size_t kMaxMessage = 4u * 1024u * 1024u;

}  // namespace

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
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        setError(error, folder + " is no folder private to this user");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + channelName;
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
    listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        setError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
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

ChannelServer::Event ChannelServer::wait(std::vector<std::uint8_t>& message, int timeoutMs)
{
    if (listenFd < 0)
        return Event::Failed;
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {peerFd, POLLIN, 0}};
    const int n = ::poll(fds, peerFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? Event::TimedOut : Event::Failed;
    if (n == 0)
        return Event::TimedOut;
    if (peerFd >= 0 && fds[1].revents != 0) {
        // One buffer for every read: a message costs the copy of its own bytes only.
        if (receiveBuffer.size() < kMaxMessage)
            receiveBuffer.resize(kMaxMessage);
        const ssize_t got = ::recv(peerFd, receiveBuffer.data(), receiveBuffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return Event::TimedOut;
        if (got > 0) {
            message.assign(receiveBuffer.begin(), receiveBuffer.begin() + got);
            return Event::Message;
        }
        message.clear();
        dropConnection();
        return Event::Disconnected;
    }
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return Event::TimedOut;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        ::close(fd);
        return Event::Refused;
    }
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd >= 0)
        ::close(peerFd);
    peerFd = fd;
    return Event::Connected;
}

bool ChannelServer::send(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd < 0)
        return false;
    for (;;) {
        const ssize_t n = ::send(peerFd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(size);
    }
}

ChannelServer::SendResult ChannelServer::trySend(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd < 0)
        return SendResult::Failed;
    for (;;) {
        const ssize_t n = ::send(peerFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return SendResult::Full;
        return n == static_cast<ssize_t>(size) ? SendResult::Sent : SendResult::Failed;
    }
}

bool ChannelServer::connected() const
{
    std::lock_guard<std::mutex> guard(sendMutex);
    return peerFd >= 0;
}

void ChannelServer::dropConnection()
{
    std::lock_guard<std::mutex> guard(sendMutex);
    if (peerFd >= 0) {
        ::shutdown(peerFd, SHUT_RDWR);
        ::close(peerFd);
        peerFd = -1;
    }
}

}  // namespace VChannel
}  // namespace Platform
