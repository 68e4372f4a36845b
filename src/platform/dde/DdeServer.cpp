/*
 * Offers a service on a topic through a listening Unix socket and answers the execute commands of
 * one client at a time. offer checks the names, clears a dead socket out of the way and binds a
 * new one; serveOne then accepts a client and passes its decoded commands to the handler until the
 * conversation ends. listener and path are set together once offer has succeeded, and withdraw
 * clears them, so serveOne returns false at once before an offer or after a withdrawal.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Dde.h"
#include "DdeFrames.h"

namespace Platform {
namespace Dde {

namespace {

// The path must have come through Frames::socketPath, which guarantees that it fits with its
// terminating zero.
sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a server answers on path.
bool someoneListens(const std::string& path)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_un address = addressOf(path);
    // A socket file outlives the process that bound it, but connecting to it then fails. A live
    // server sees this probe as a client that leaves without sending a frame.
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

// The reverse of the packing in Conversation::execute: bytes 16 04 give the unit 0x0416. serveOne
// has already turned away odd sizes.
std::u16string decode(const std::vector<std::uint8_t>& payload)
{
    std::u16string text;
    text.reserve(payload.size() / 2);
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2)
        text.push_back(char16_t(payload[i] | (payload[i + 1] << 8)));
    return text;
}

}  // namespace

Server::~Server()
{
    withdraw();
}

bool Server::offer(const std::string& service, const std::string& topic, std::string* error)
{
    // Dropping the earlier offer first keeps a repeated offer of the same names from finding its
    // own socket and reporting it as in use.
    withdraw();
    if (!isValidName(service) || !isValidName(topic)) {
        if (error)
            *error = "invalid service or topic name";
        return false;
    }
    const std::string folder = rendezvousFolder(error);
    if (folder.empty())
        return false;
    const std::string socketPath = Frames::socketPath(folder, service, topic);
    if (socketPath.empty()) {
        if (error)
            *error = "socket path too long";
        return false;
    }
    // A socket left behind by a server that is gone is replaced; a live one is not.
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) == 0) {
        // Something other than a socket under this name is left alone, not deleted.
        if (!S_ISSOCK(info.st_mode) || someoneListens(socketPath)) {
            if (error)
                *error = socketPath + " is in use";
            return false;
        }
        ::unlink(socketPath.c_str());
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    sockaddr_un address = addressOf(socketPath);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(socket, 4) != 0) {
        if (error)
            *error = socketPath + ": " + std::strerror(errno);
        ::close(socket);
        return false;
    }
    // Stored after bind and listen have both succeeded, so a failed offer leaves withdraw nothing
    // to unlink, and another server's socket stays in place.
    listener = socket;
    path = socketPath;
    return true;
}

bool Server::serveOne(const ExecuteHandler& handler, int timeoutMs)
{
    if (listener < 0)
        return false;
    pollfd entry{listener, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0)
        return false;
    if (!Frames::peerIsSameUser(socket)) {
        ::close(socket);
        // True although nothing was served: a client did come, and false would read as a time-out.
        return true;
    }
    for (;;) {
        Frames::Type type{};
        std::vector<std::uint8_t> payload;
        // The wait for the next command has no limit, so an idle client holds this thread until it
        // disconnects.
        if (Frames::receive(socket, -1, type, payload) != Frames::Result::Ok || type != Frames::Execute ||
            payload.size() % 2 != 0)
            break;
        // The handler runs before the acknowledgement is sent, so its running time counts against
        // the client's time-out.
        const bool processed = handler(decode(payload));
        if (!Frames::send(socket, Frames::Acknowledge, {processed ? Frames::Processed : Frames::Refused}))
            break;
    }
    ::close(socket);
    return true;
}

void Server::withdraw()
{
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
    }
    if (!path.empty()) {
        ::unlink(path.c_str());
        path.clear();
    }
}

}  // namespace Dde
}  // namespace Platform
