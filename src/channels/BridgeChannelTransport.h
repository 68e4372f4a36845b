#pragma once

#include <cstdint>

namespace Platform {
namespace VChannel {
struct BridgeEntries;
class ChannelFile;
}  // namespace VChannel
}  // namespace Platform

// The server side's transport over the desktop bridge's channel "ZENTREL" (RDP, PCoIP and Blast
// sessions): opens the channel, moves packets between its file and the root channel on a receive
// and a transmit thread with overlapped reads and writes, and is opened again when the desktop
// session comes back. Every packet goes out in one write, which the channel layer splits; reads
// take one PDU of at most 1608 bytes and packets are cut once a PDU carries the last flag. One
// transport per process. Set-up calls return 2 for success and -1 for failure.

// Opens the channel (dynamic or static) and takes its file into `file`: a Windows error number,
// 0 for success.
std::uint32_t rdpChannelOpen(Platform::VChannel::ChannelFile& file, bool dynamic);
int rdpProtocolInit();
int rdpFetcherInit();
void rdpProtocolDisconnect();
void rdpFetcherRelease();

// The payload limit for packets cut from the channel; a write that grows past one largest
// packet without ending is dropped.
void rdpSetMaxPacketSize(std::uint32_t bytes);
// The bridge's entries the transport calls (the linked bridge unless a test names others).
void rdpSetBridgeEntries(const Platform::VChannel::BridgeEntries& entries);
bool rdpIsConnected();
