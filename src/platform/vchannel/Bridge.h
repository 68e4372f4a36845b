#pragma once

#include <cstdint>

#include "platform/vchannel/VChannel.h"

// The desktop bridge's virtual channels (the ones RDP, PCoIP and Blast sessions carry), as the
// program imports them, over the stand-in bridge host's Unix sockets: tools/vdphost serves each
// channel name as a SOCK_STREAM listening socket (0600) in a folder of its own (0700) whose
// path it hands to the session through ZENTREL_VDP_HOST; the folder also holds "session-id".
// Only a host of this user is taken.
//
// An opened channel is read and written through its file (ChannelFile, Overlapped.h), which the
// handle's query hands out. The channel layer splits every write into PDUs: an 8-byte header
// (32-bit length of the whole write, 32-bit flags, little-endian) and at most 1600 data bytes;
// a read takes one PDU. On the socket each PDU travels behind its own 32-bit little-endian
// length (Carriage::Stream, HostSocket.h), which is what delimits it, whatever its header says.
namespace Platform {
namespace VChannel {

constexpr const char* BridgeFolderVariable = "ZENTREL_VDP_HOST";

// Information class of the channel query that answers the channel's file.
constexpr int VirtualFileHandleClass = 1;
// Channel-open flags: a static channel, or a dynamic one.
constexpr std::uint32_t StaticChannel = 0;
constexpr std::uint32_t DynamicChannel = 1;

// The PDU framing of the channel layer.
constexpr std::uint32_t ChannelPduHeaderSize = 8;
constexpr std::uint32_t ChannelPduDataSize = 1600;
constexpr std::uint32_t ChannelFlagFirst = 0x01;
constexpr std::uint32_t ChannelFlagLast = 0x02;

// The bridge's entries. Results true/false (a handle or null) with the reason in lastError();
// answers are allocated by the bridge and given back through freeMemory.
struct BridgeEntries {
    // Information class 4: the session's number (32 bits); 16: the client's protocol type (16
    // bits; console 0, ICA 1, RDP 2, PCoIP 8, Blast 9, as the session host reports it).
    bool (*querySessionInformation)(void* server, std::int32_t session, int infoClass, char** buffer,
                                    std::uint32_t* bytes);
    ChannelHandle (*virtualChannelOpenEx)(std::int32_t session, const char* name, std::uint32_t flags);
    // VirtualFileHandleClass: a FileHandle the caller owns (duplicate it, closing the source).
    bool (*virtualChannelQuery)(ChannelHandle channel, int infoClass, void** buffer, std::uint32_t* bytes);
    void (*freeMemory)(void* memory);
    // Ends the channel: files taken from it read the end.
    bool (*virtualChannelClose)(ChannelHandle channel);
};

// The entries of the bridge this program is linked with.
const BridgeEntries& bridgeEntries();

}  // namespace VChannel
}  // namespace Platform
