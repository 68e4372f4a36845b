#pragma once

#include <cstdint>

namespace Platform {
namespace VChannel {
class HostLibrary;
}
}  // namespace Platform

// The server side's transport over the session host's virtual channel "CTXFTH": opens the
// channel, moves packets between it and the root channel on a receive and a transmit thread,
// and reopens it after a session disconnect. The relay library runs the same code with
// pass-through on: one thread then hands every block read from the channel to the upcall,
// and ctxChannelWrite writes blocks the other way. One transport per process. Set-up calls
// return 1 for success and -1 for failure.

// The block handed up by the pass-through thread; returns the upcall's status.
using CtxPassthroughUpcall = int (*)(const void* buffer, std::uint16_t length);

// Whether this process runs inside a Citrix session (the relay in a nested session).
bool ctxCheckPassthrough(const Platform::VChannel::HostLibrary* library);
// `library` null: the session host's library is loaded.
int ctxFetcherInit(const Platform::VChannel::HostLibrary* library, bool passthrough);
int ctxProtocolInit();
void ctxProtocolDisconnect();
void ctxFetcherRelease();
// Writes the block in pieces of at most 4096 bytes; the number of bytes written.
std::uint32_t ctxChannelWrite(const void* bytes, std::uint16_t length);

// The pass-through thread's upcall (null: blocks are dropped, as the main program does).
void ctxSetPassthroughUpcall(CtxPassthroughUpcall upcall);
// The payload limit for packets cut from the channel (a larger header drops the partial packet).
void ctxSetMaxPacketSize(std::uint32_t bytes);
bool ctxIsConnected();
