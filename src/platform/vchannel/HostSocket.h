#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the session host's and the desktop bridge's calls share: the stand-in host's private
// folder named by an environment variable, the session number it wrote there, the connection
// to one of its channel sockets, and the calling thread's last error.
namespace Platform {
namespace VChannel {

// The folder named by `variable` when it is this user's and closed to others; empty (with
// *error) otherwise.
std::string privateHostFolder(const char* variable, std::string* error);
// The session number in that folder's session-id file; -1 when there is none.
long long hostSessionId(const char* variable);
// How a channel's messages travel on its socket. Messages: one SOCK_SEQPACKET message each.
// Stream: a SOCK_STREAM socket, every message behind its 32-bit little-endian length; the kernel
// then keeps a large write of many small messages in a few buffers instead of one per message:
// for the bridge's PDUs of 1608 bytes a fifth of the kernel's time per write.
enum class Carriage { Messages, Stream };
// The length in front of every message of a stream carriage.
constexpr std::size_t FrameHeaderSize = 4;
// The send buffer asked for on either end of a stream carriage: a burst of writes a sender makes
// without waiting for the other side to read (a loopback TCP connection grows its buffers to
// megabytes by itself; a local stream socket keeps the default of about 208 KiB).
constexpr std::size_t StreamSendBuffer = 512 * 1024;
// Asks for that send buffer on `fd` (the system may grant less).
void setStreamBuffer(int fd);

// A connection to the channel `name` in the folder named by `variable`, served by a program of
// this user; -1 with *error (a Windows error number) otherwise.
int connectHostChannel(const char* variable, const char* name, std::uint32_t* error,
                       Carriage carriage = Carriage::Messages);
// Takes the messages a SOCK_SEQPACKET socket holds, without waiting: at most `slots` of them,
// message i into storage + i * slotSize (a longer one cut there), its size into sizes[i] (0: the
// end of the connection). How many, or -1 with errno (EAGAIN: none there).
int receiveMessages(int fd, std::uint8_t* storage, std::size_t slotSize, unsigned slots, std::uint32_t* sizes);
// The most messages one receiveMessages() call takes.
constexpr unsigned MessageBatch = 64;
// Records the calling thread's last error; returns false for the caller's convenience.
bool failWith(std::uint32_t error);

}  // namespace VChannel
}  // namespace Platform
