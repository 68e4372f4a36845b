#include "channels/PacketStreamCutter.h"

void PacketStreamCutter::append(const std::uint8_t* data, std::size_t size)
{
    if (broken() || size == 0)
        return;
    // Drop what was handed out before the buffer grows again.
    if (start > 0 && start >= buffer.size() / 2) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

bool PacketStreamCutter::next(DataPacket& out)
{
    if (broken() || buffered() < DataPacket::Size)
        return false;
    const DataPacketHeader head = DataPacketHeader::readFrom(buffer.data() + start);
    if (head.uLen > maxPayload) {
        brokenLength = head.uLen;
        buffer.clear();
        start = 0;
        return false;
    }
    const std::size_t whole = DataPacket::Size + head.uLen;
    if (buffered() < whole) {
        if (buffer.capacity() < start + whole)
            buffer.reserve(start + whole);
        return false;
    }
    out = DataPacket(buffer.data() + start, whole);
    start += whole;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
    return true;
}

void PacketStreamCutter::clear()
{
    buffer.clear();
    start = 0;
    brokenLength = 0;
}
