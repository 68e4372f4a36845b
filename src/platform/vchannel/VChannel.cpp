/*
 * Connects to channel sockets in a session host's private folder and offers them through entry
 * points looked up by name. HostLibrary::load checks the folder and fills the table;
 * virtualChannelOpen then connects a socket and registers it under a number, which the caller
 * holds as its handle. Reads, writes and closes look that number up and work on a shared
 * OpenChannel, so a close in one thread can end a wait in another. A failing entry leaves its
 * reason in a per-thread error.
 */
#include "platform/vchannel/VChannel.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "platform/vchannel/HostSocket.h"

namespace Platform {
namespace VChannel {

namespace {

// Kept per thread so that a failure elsewhere does not replace the reason this thread is about to
// fetch. Success does not clear it, so it has meaning only after a failure.
thread_local std::uint32_t threadError = NoError;

bool fail(std::uint32_t error)
{
    return failWith(error);
}

// An opened channel: the socket and the wake-up that ends a read or write waiting on it.
struct OpenChannel {
    int fd = -1;
    // Written on close and never drained, so it stays readable and ends later waits on this
    // channel too.
    int wake = -1;
    std::mutex writeMutex;
    // Runs when the last shared_ptr goes, which may be a reader's. Closing earlier would let the
    // system give the same descriptor number to another file while a thread still polls it.
    ~OpenChannel()
    {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
    }
};

std::mutex registryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<OpenChannel>> registry;
// Starts at 1, since 0 would be the null handle that means failure, and only counts up, so a stale
// handle finds nothing instead of a newer channel.
std::uintptr_t nextHandle = 1;

// The shared_ptr is copied under the lock and keeps the channel alive for the caller even if the
// handle is closed meanwhile. The handle is a number cast to a pointer and must not be
// dereferenced.
std::shared_ptr<OpenChannel> find(ChannelHandle handle)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    const auto it = registry.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == registry.end() ? nullptr : it->second;
}

long long sessionId()
{
    return hostSessionId(HostFolderVariable);
}

bool querySessionInformation(void*, std::int32_t, int infoClass, char** buffer, std::uint32_t* bytes)
{
    if (!buffer || !bytes)
        return fail(InvalidParameter);
    if (infoClass != SessionIdClass)
        return fail(InvalidParameter);
    const long long id = sessionId();
    if (id < 0)
        return fail(FileNotFound);
    // Comes from malloc because the caller gives it back through freeMemory, which calls free.
    auto* value = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t)));
    if (!value)
        return fail(InvalidParameter);
    *value = static_cast<std::uint32_t>(id);
    *buffer = reinterpret_cast<char*>(value);
    *bytes = sizeof(std::uint32_t);
    return true;
}

// Channel names are short words of letters and digits, as the hosts take them.
bool validName(const char* name)
{
    const std::size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > 7)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        // With letters and digits only, no '/' or '.' gets into the path connectHostChannel
        // builds, so a name stays one plain entry of the folder.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The server and session arguments are ignored: the environment decides which host is reached. The
// channel is registered only once both descriptors exist; on an earlier return its destructor
// closes what was opened.
ChannelHandle virtualChannelOpen(void*, std::int32_t, const char* name)
{
    auto channel = std::make_shared<OpenChannel>();
    std::uint32_t error = NoError;
    channel->fd = connectHostChannel(HostFolderVariable, name, &error);
    if (channel->fd < 0) {
        failWith(error);
        return nullptr;
    }
    channel->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (channel->wake < 0) {
        failWith(FileNotFound);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registryMutex);
    const std::uintptr_t handle = nextHandle++;
    registry.emplace(handle, std::move(channel));
    return reinterpret_cast<ChannelHandle>(handle);
}

bool virtualChannelQuery(ChannelHandle, int, void**, std::uint32_t*)
{
    return fail(InvalidParameter);
}

void freeMemory(void* memory)
{
    std::free(memory);
}

// Removes the handle first, so a second close or a later read fails with InvalidHandle, then wakes
// the threads that had already found the channel.
bool virtualChannelClose(ChannelHandle handle)
{
    std::shared_ptr<OpenChannel> channel;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        const auto it = registry.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == registry.end())
            return fail(InvalidHandle);
        channel = std::move(it->second);
        registry.erase(it);
    }
    // A thread reading or writing it now returns; the descriptors go with the last user.
    const std::uint64_t one = 1;
    (void)!::write(channel->wake, &one, sizeof one);
    ::shutdown(channel->fd, SHUT_RDWR);
    return true;
}

// Waits for `events` on the channel's socket; false (with the error set) when closed or late.
bool waitFor(const OpenChannel& channel, short events, std::uint32_t timeoutMs)
{
    pollfd fds[2] = {{channel.fd, events, 0}, {channel.wake, POLLIN, 0}};
    for (;;) {
        // poll reads a negative limit as no limit, and 0xFFFFFFFF would become -1. Larger values
        // are therefore cut to 0x7FFFFFFF ms, nearly 25 days; 0 looks once without waiting.
        const int n = ::poll(fds, 2, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(InvalidHandle);
        // Tested before the socket's own result, so a closed channel is reported as closed even
        // when data is waiting.
        if (fds[1].revents != 0)
            return fail(InvalidHandle);
        if (n == 0)
            return fail(TimedOut);
        return true;
    }
}

bool virtualChannelRead(ChannelHandle handle, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                        std::uint32_t* bytesRead)
{
    if (!buffer || !bytesRead || size == 0)
        return fail(InvalidParameter);
    const std::shared_ptr<OpenChannel> channel = find(handle);
    if (!channel)
        return fail(InvalidHandle);
    for (;;) {
        if (!waitFor(*channel, POLLIN, timeoutMs))
            return false;
        // Another reader may have taken the message since the poll. MSG_DONTWAIT turns that into
        // EAGAIN and a new wait, while a blocking recv would not watch the wake-up.
        const ssize_t n = ::recv(channel->fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The host's end of the channel is gone: the session was disconnected.
        if (n <= 0)
            return fail(InvalidHandle);
        *bytesRead = static_cast<std::uint32_t>(n);
        return true;
    }
}

bool virtualChannelWrite(ChannelHandle handle, const char* buffer, std::uint32_t length, std::uint32_t* bytesWritten)
{
    // The caller passes no time limit, so this one ends a write with TimedOut when the host stops
    // reading and the socket stays full.
    constexpr std::uint32_t writeTimeoutMs = 30000;
    if (!buffer || !bytesWritten || length == 0)
        return fail(InvalidParameter);
    const std::shared_ptr<OpenChannel> channel = find(handle);
    if (!channel)
        return fail(InvalidHandle);
    std::lock_guard<std::mutex> guard(channel->writeMutex);
    for (;;) {
        if (!waitFor(*channel, POLLOUT, writeTimeoutMs))
            return false;
        const ssize_t n = ::send(channel->fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // EMSGSIZE concerns this one message, so it is reported as a bad parameter; other errors
        // are reported as a channel that is gone.
        if (n < 0)
            return fail(errno == EMSGSIZE ? InvalidParameter : InvalidHandle);
        *bytesWritten = static_cast<std::uint32_t>(n);
        return true;
    }
}

// Session 0 and a failed lookup (-1) both answer 0; a session number such as 3 answers 1.
int getActiveProtocol(std::int32_t)
{
    return sessionId() > 0 ? 1 : 0;
}

}  // namespace

std::uint32_t lastError()
{
    return threadError;
}

bool failWith(std::uint32_t error)
{
    threadError = error;
    return false;
}

std::string privateHostFolder(const char* variable, std::string* error)
{
    const char* dir = std::getenv(variable);
    if (!dir || !*dir) {
        if (error)
            *error = std::string(variable) + " is not set: no session host";
        return {};
    }
    struct stat info {};
    // The folder must belong to the effective user and give group and others no permission bits:
    // 0700 passes, 0750 does not. Otherwise other users might reach the sockets or place their
    // own.
    if (::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (error)
            *error = std::string("the session host's folder is no private folder of this user: ") + dir;
        return {};
    }
    return dir;
}

void setStreamBuffer(int fd)
{
    // What the system grants at most is doubled for its own bookkeeping: at least twice the
    // default on a system that allows no more than the default.
    const int bytes = static_cast<int>(StreamSendBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Answers -1 for each failure: no private folder, no readable number, or one out of range. The
// upper limit lets querySessionInformation cast the number to 32 bits without loss.
long long hostSessionId(const char* variable)
{
    const std::string dir = privateHostFolder(variable, nullptr);
    if (dir.empty())
        return -1;
    std::ifstream file(dir + "/" + SessionIdFile);
    long long id = -1;
    if (!(file >> id) || id < 0 || id > 0x7FFFFFFF)
        return -1;
    return id;
}

// Returns a connected descriptor the caller must close, or -1 with the reason in *error, which
// must not be null.
int connectHostChannel(const char* variable, const char* name, std::uint32_t* error, Carriage carriage)
{
    *error = NoError;
    if (!validName(name)) {
        *error = InvalidParameter;
        return -1;
    }
    const std::string dir = privateHostFolder(variable, nullptr);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/" + name;
    // The folder is tested too, because an empty one would leave "/name", a usable path from the
    // root. The length test keeps room for the ending NUL: with Linux's 108-byte sun_path, 107
    // characters still fit.
    if (dir.empty() || path.size() >= sizeof address.sun_path) {
        *error = FileNotFound;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int type = carriage == Carriage::Stream ? SOCK_STREAM : SOCK_SEQPACKET;
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd >= 0 && carriage == Carriage::Stream)
        setStreamBuffer(fd);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        *error = FileNotFound;
        return -1;
    }
    // Only a host of this user serves the session's channels.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        ::close(fd);
        *error = FileNotFound;
        return -1;
    }
    return fd;
}

// Takes up to MessageBatch messages in one system call, without waiting. Message i lands at
// storage + i * slotSize, so with slotSize 1000 the third starts at byte 2000; storage must hold
// all slots and sizes one entry for each. Returns the number taken, or -1 with errno (EAGAIN when
// nothing waits) and sizes untouched.
int receiveMessages(int fd, std::uint8_t* storage, std::size_t slotSize, unsigned slots, std::uint32_t* sizes)
{
    slots = std::min(slots, MessageBatch);
    iovec parts[MessageBatch];
    mmsghdr messages[MessageBatch];
    for (unsigned i = 0; i < slots; ++i) {
        parts[i] = {storage + i * slotSize, slotSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int n = ::recvmmsg(fd, messages, slots, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < n; ++i)
            sizes[i] = messages[i].msg_len;
        return n;
    }
}

const char* errorText(std::uint32_t error)
{
    switch (error) {
        case NoError:
            return "";
        case FileNotFound:
            return "The system cannot find the file specified.";
        case InvalidHandle:
            return "The handle is invalid.";
        case InvalidParameter:
            return "The parameter is incorrect.";
        case BrokenPipe:
            return "The pipe has been ended.";
        case TimedOut:
            return "The wait operation timed out.";
        case IoIncomplete:
            return "Overlapped I/O event is not in a signaled state.";
        case IoPending:
            return "Overlapped I/O operation is in progress.";
        default:
            return "Unknown error.";
    }
}

std::shared_ptr<HostLibrary> HostLibrary::load(std::string* error)
{
    if (privateHostFolder(HostFolderVariable, error).empty())
        return nullptr;
    auto library = std::make_shared<HostLibrary>();
    // Each load fills a map of its own, so withhold() on one library leaves others whole. The
    // pointers lose their types here: callers must cast each back to its matching Fn type.
    library->entries = {
        {"WFQuerySessionInformationA", reinterpret_cast<void*>(&querySessionInformation)},
        {"WFVirtualChannelOpen", reinterpret_cast<void*>(&virtualChannelOpen)},
        {"WFVirtualChannelQuery", reinterpret_cast<void*>(&virtualChannelQuery)},
        {"WFFreeMemory", reinterpret_cast<void*>(&freeMemory)},
        {"WFVirtualChannelClose", reinterpret_cast<void*>(&virtualChannelClose)},
        {"WFVirtualChannelRead", reinterpret_cast<void*>(&virtualChannelRead)},
        {"WFVirtualChannelWrite", reinterpret_cast<void*>(&virtualChannelWrite)},
        {"WFGetActiveProtocol", reinterpret_cast<void*>(&getActiveProtocol)},
    };
    return library;
}

void* HostLibrary::lookup(const std::string& name) const
{
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : it->second;
}

// Case does not matter: "RDP" gives 2. An unknown name leaves *protocol untouched and sets no
// lastError().
bool clientProtocolType(std::uint8_t* protocol)
{
    static const struct {
        const char* name;
        std::uint8_t type;
    } names[] = {{"console", 0}, {"ica", 1}, {"rdp", 2}, {"pcoip", 8}, {"blast", 9}};
    const char* value = std::getenv("ZENTREL_SESSION_PROTOCOL");
    if (!value || !*value) {
        *protocol = 0;
        return true;
    }
    for (const auto& entry : names) {
        if (::strcasecmp(value, entry.name) == 0) {
            *protocol = entry.type;
            return true;
        }
    }
    return false;
}

}  // namespace VChannel
}  // namespace Platform
