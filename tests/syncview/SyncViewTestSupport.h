#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/DataPacket.h"
#include "channels/VirtualChannel.h"

namespace SyncViewTest {

inline std::string hex(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex(' ').toStdString();
}

// The next packet a root queued for its transport: the bytes that would cross the wire.
inline std::vector<std::uint8_t> wireBytes(VirtualChannel& root)
{
    DataPacket out;
    if (!root.popOutgoing(out, false, 0))
        return {};
    return out.payload;
}

// The window or reply packet inside what a dispatcher on `root` sent: the wire packet with the
// channel's and the dispatcher's header taken off (both checked to name channel 100).
inline DataPacket sentPacket(VirtualChannel& root, bool* wellWrapped = nullptr)
{
    const std::vector<std::uint8_t> wire = wireBytes(root);
    if (wire.size() < 2 * DataPacket::Size)
        return DataPacket();
    DataPacket packet(wire.data(), wire.size());
    const bool outer = packet.uId == 100 && packet.uLen == wire.size() - DataPacket::Size;
    packet.unwrap();
    if (wellWrapped)
        *wellWrapped = outer && packet.uLen == wire.size() - 2 * DataPacket::Size;
    return packet;
}

}  // namespace SyncViewTest
