/*
 * Answers the bridge's entry points over Unix sockets: session queries, and opening, querying and
 * closing a channel. Opening connects a socket and files its descriptor under a new handle; the
 * query looks the handle up and gives out a duplicate descriptor, and closing removes the entry
 * and shuts the socket down. The handle table is shared between threads under one mutex. Buffers
 * given out come from malloc and go back through freeMemory.
 */
#include "platform/vchannel/Bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/vchannel/HostSocket.h"
#include "platform/vchannel/Overlapped.h"

namespace Platform {
namespace VChannel {

namespace {

// The bridge's own descriptor of each open channel, by handle; handles are never reused.
std::mutex channelsMutex;
std::unordered_map<std::uintptr_t, int> channels;
// Starts at 1 because handle 0 would read as the null that a failed open returns; guarded by
// channelsMutex.
std::uintptr_t nextChannel = 1;

// Copies the value into a malloc block, which freeMemory can release, and sets *bytes from T, so
// the caller's choice of T fixes the answer's width. On failure neither output is touched.
template <typename T>
bool answer(const T& value, char** buffer, std::uint32_t* bytes)
{
    auto* copy = static_cast<T*>(std::malloc(sizeof(T)));
    if (!copy)
        return failWith(InvalidParameter);
    std::memcpy(copy, &value, sizeof(T));
    *buffer = reinterpret_cast<char*>(copy);
    *bytes = sizeof(T);
    return true;
}

bool querySessionInformation(void*, std::int32_t, int infoClass, char** buffer, std::uint32_t* bytes)
{
    if (!buffer || !bytes)
        return failWith(InvalidParameter);
    if (infoClass == SessionIdClass) {
        const long long id = hostSessionId(BridgeFolderVariable);
        if (id < 0)
            return failWith(FileNotFound);
        return answer(static_cast<std::uint32_t>(id), buffer, bytes);
    }
    if (infoClass == ClientProtocolTypeClass) {
        std::uint8_t protocol = 0;
        if (!clientProtocolType(&protocol))
            return failWith(InvalidParameter);
        // Widened from 8 to 16 bits so that *bytes comes out as 2.
        return answer(static_cast<std::uint16_t>(protocol), buffer, bytes);
    }
    return failWith(InvalidParameter);
}

ChannelHandle virtualChannelOpenEx(std::int32_t, const char* name, std::uint32_t flags)
{
    if (flags != StaticChannel && flags != DynamicChannel) {
        failWith(InvalidParameter);
        return nullptr;
    }
    std::uint32_t error = NoError;
    const int fd = connectHostChannel(BridgeFolderVariable, name, &error, Carriage::Stream);
    if (fd < 0) {
        failWith(error);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(channelsMutex);
    const std::uintptr_t handle = nextChannel++;
    channels.emplace(handle, fd);
    return reinterpret_cast<ChannelHandle>(handle);
}

bool virtualChannelQuery(ChannelHandle channel, int infoClass, void** buffer, std::uint32_t* bytes)
{
    if (!buffer || !bytes || infoClass != VirtualFileHandleClass)
        return failWith(InvalidParameter);
    // Held through the duplication, so that a concurrent close cannot end the descriptor between
    // the lookup and fcntl.
    std::lock_guard<std::mutex> guard(channelsMutex);
    const auto it = channels.find(reinterpret_cast<std::uintptr_t>(channel));
    if (it == channels.end())
        return failWith(InvalidHandle);
    // The caller gets a descriptor of its own, so that closing it leaves the channel's.
    const FileHandle file = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    if (file < 0)
        return failWith(InvalidHandle);
    char* out = nullptr;
    if (!answer(file, &out, bytes)) {
        ::close(file);
        return false;
    }
    *buffer = out;
    return true;
}

void freeMemory(void* memory)
{
    std::free(memory);
}

bool virtualChannelClose(ChannelHandle channel)
{
    int fd = -1;
    {
        // Taking the entry out under the lock lets just one of two racing closes get the
        // descriptor; the other finds no entry and fails with InvalidHandle.
        std::lock_guard<std::mutex> guard(channelsMutex);
        const auto it = channels.find(reinterpret_cast<std::uintptr_t>(channel));
        if (it == channels.end())
            return failWith(InvalidHandle);
        fd = it->second;
        channels.erase(it);
    }
    // Every file taken from the channel shares its socket: they all read the end now.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return true;
}

}  // namespace

const BridgeEntries& bridgeEntries()
{
    static const BridgeEntries entries{querySessionInformation, virtualChannelOpenEx, virtualChannelQuery, freeMemory,
                                       virtualChannelClose};
    return entries;
}

}  // namespace VChannel
}  // namespace Platform
