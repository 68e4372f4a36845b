#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Virtual channels of a remote session as the session host offers them to programs inside the
// session, carried here over Unix sockets: a stand-in host (tools/ctxhost) serves each channel
// name as a SOCK_SEQPACKET listening socket in a folder of its own (mode 0700, sockets 0600),
// whose path it hands to the session through the environment variable ZENTREL_ICA_HOST; the
// folder also holds the file "session-id" with the session's number. Every write stays one
// message; a read takes one message.
//
// The calls keep the session host library's shape: a library found at run time (null when no
// host serves this session), entries looked up by name, results true/false with the reason in
// lastError() as the Windows error numbers the channel rules are written in, reads with a time
// limit that wait on the socket and on the handle's own wake-up descriptor together, so that
// closing a handle ends a read blocked on it.
namespace Platform {
namespace VChannel {

enum Error : std::uint32_t {
    NoError = 0,
    FileNotFound = 2,
    InvalidHandle = 6,      // the handle is closed, or the host ended the channel
    InvalidParameter = 87,  // null buffers, empty writes, a message the socket cannot take
    BrokenPipe = 109,       // the other end of a channel file is gone
    TimedOut = 258,         // nothing arrived (or could be written) in time
    IoIncomplete = 996,     // an overlapped operation has not completed yet
    IoPending = 997,        // an overlapped operation was started and completes later
};

// The reason of the calling thread's last failed call.
std::uint32_t lastError();
// The system's text for one of these numbers (empty for NoError).
const char* errorText(std::uint32_t error);

// What identifies an opened channel; handles are never reused within a process.
struct Channel;
using ChannelHandle = Channel*;

// Information classes of the session query.
constexpr int SessionIdClass = 4;
constexpr int ClientProtocolTypeClass = 16;
// The current server and session, as the calls take them.
constexpr std::int32_t CurrentSession = -1;
// Whole messages up to this size are taken by a read of a buffer this large.
constexpr std::uint32_t MaxMessage = 2097150;

// The environment variable naming the stand-in host's folder, and the session-id file in it.
constexpr const char* HostFolderVariable = "ZENTREL_ICA_HOST";
constexpr const char* SessionIdFile = "session-id";

// The entries, by the names the library exports.
using QuerySessionInformationFn = bool (*)(void* server, std::int32_t session, int infoClass, char** buffer,
                                           std::uint32_t* bytes);
using VirtualChannelOpenFn = ChannelHandle (*)(void* server, std::int32_t session, const char* name);
using VirtualChannelQueryFn = bool (*)(ChannelHandle channel, int infoClass, void** buffer, std::uint32_t* bytes);
using FreeMemoryFn = void (*)(void* memory);
using VirtualChannelCloseFn = bool (*)(ChannelHandle channel);
using VirtualChannelReadFn = bool (*)(ChannelHandle channel, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                                      std::uint32_t* bytesRead);
using VirtualChannelWriteFn = bool (*)(ChannelHandle channel, const char* buffer, std::uint32_t length,
                                       std::uint32_t* bytesWritten);
using GetActiveProtocolFn = int (*)(std::int32_t session);

// The session host's channel library.
class HostLibrary {
public:
    // The library of the host serving this session; null (with *error) when ZENTREL_ICA_HOST is
    // unset or does not name a folder private to this user.
    static std::shared_ptr<HostLibrary> load(std::string* error = nullptr);

    // The entry named `name`; null when the library has none.
    void* lookup(const std::string& name) const;
    // A library without that entry, as an older host's would be.
    void withhold(const std::string& name) { entries.erase(name); }

private:
    std::map<std::string, void*> entries;
};

// The session's client protocol type as the desktop session reports it (ZENTREL_SESSION_PROTOCOL:
// console 0, ica 1, rdp 2, pcoip 8, blast 9; unset is the console); false for a name not known.
bool clientProtocolType(std::uint8_t* protocol);

}  // namespace VChannel
}  // namespace Platform
