/*
 * Connects to a server of the same user and sends it execute commands, and also holds the name and
 * folder checks that the server side uses. Client::initialize looks up the rendezvous folder,
 * connect builds the socket path in it and passes the connected descriptor to a Conversation, and
 * execute then sends one frame and blocks for its answer. initialize has to succeed first, because
 * connect refuses while folder is empty. Conversation and Client each keep an error of their own.
 */
#include "Dde.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DdeFrames.h"

namespace Platform {
namespace Dde {

namespace {

constexpr std::size_t maxNameLength = 64;
constexpr const char* folderName = "/zentrel-dde";

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

}  // namespace

bool isValidName(const std::string& name)
{
    if (name.empty() || name.size() > maxNameLength)
        return false;
    for (char c : name) {
        // Neither '/' nor '@' passes, so a name cannot lead out of the rendezvous folder, and the
        // '@' that socketPath puts between service and topic stays unambiguous.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string rendezvousFolder(std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        setError(error, "XDG_RUNTIME_DIR is not set");
        return std::string();
    }
    const std::string folder = std::string(runtime) + folderName;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, folder + ": " + std::strerror(errno));
        return std::string();
    }
    // Only a real folder of this user that nobody else may enter.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link planted under this name fails the S_ISDIR
    // test. The mask 077 rejects a folder with any group or other permission bit, for example
    // 0750.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        setError(error, folder + " is not a folder private to this user");
        return std::string();
    }
    return folder;
}

Conversation::Conversation(int socket) : socket(socket) {}

Conversation::~Conversation()
{
    disconnect();
}

void Conversation::disconnect()
{
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

bool Conversation::execute(const std::u16string& command, int timeoutMs)
{
    if (socket < 0) {
        error = SystemError;
        return false;
    }
    std::vector<std::uint8_t> payload;
    payload.reserve(command.size() * 2);
    // Low byte first: the unit 0x0416 goes out as 16 04, which the server's decode puts together
    // again.
    for (char16_t unit : command) {
        payload.push_back(std::uint8_t(unit & 0xff));
        payload.push_back(std::uint8_t(unit >> 8));
    }
    if (!Frames::send(socket, Frames::Execute, payload)) {
        error = SystemError;
        return false;
    }
    Frames::Type type{};
    std::vector<std::uint8_t> answer;
    const Frames::Result result = Frames::receive(socket, timeoutMs, type, answer);
    if (result == Frames::Result::TimedOut) {
        error = ExecuteAckTimeout;
        return false;
    }
    // An acknowledgement carries exactly one byte; anything else counts as a broken conversation,
    // not as a refusal.
    if (result != Frames::Result::Ok || type != Frames::Acknowledge || answer.size() != 1) {
        error = SystemError;
        return false;
    }
    if (answer.front() != Frames::Processed) {
        error = NotProcessed;
        return false;
    }
    error = NoError;
    return true;
}

bool Client::initialize()
{
    folder = rendezvousFolder();
    return !folder.empty();
}

std::unique_ptr<Conversation> Client::connect(const std::string& service, const std::string& topic)
{
    // Set ahead so that the early returns below all report it.
    error = NoConversation;
    if (folder.empty() || !isValidName(service) || !isValidName(topic))
        return nullptr;
    const std::string path = Frames::socketPath(folder, service, topic);
    if (path.empty())
        return nullptr;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte is the terminating zero; socketPath has already made sure that both fit in
    // sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        !Frames::peerIsSameUser(socket)) {
        ::close(socket);
        return nullptr;
    }
    error = NoError;
    return std::make_unique<Conversation>(socket);
}

}  // namespace Dde
}  // namespace Platform
