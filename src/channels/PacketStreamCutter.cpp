#include "channels/PacketStreamCutter.h"

#include <algorithm>

void PacketStreamCutter::append(const std::uint8_t* data, std::size_t size)
{
    if (broken() || size == 0)
        return;
    // Drop what was handed out before the buffer grows again.
    if (start > 0 && start >= buffer.size() / 2) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        judged -= start;
        start = 0;
    }
    // Taken in steps that end at the next header, so that no byte behind a header is kept
    // before that header has been judged.
    while (size > 0) {
        const std::size_t upTo = judged > buffer.size() ? judged : judged + DataPacket::Size;
        const std::size_t take = std::min(size, upTo - buffer.size());
        buffer.insert(buffer.end(), data, data + take);
        data += take;
        size -= take;
        if (!judge())
            return;
    }
}

bool PacketStreamCutter::judge()
{
    while (judged + DataPacket::Size <= buffer.size()) {
        const DataPacketHeader head = DataPacketHeader::readFrom(buffer.data() + judged);
        if (head.uLen > maxPayload) {
            brokenLength = head.uLen;
            buffer.clear();
            buffer.shrink_to_fit();
            start = 0;
            judged = 0;
            return false;
        }
        const std::size_t whole = DataPacket::Size + head.uLen;
        // A packet larger than the buffer has room for: room for all of it at once.
        if (judged == start && buffer.capacity() < start + whole)
            buffer.reserve(start + whole);
        judged += whole;
    }
    return true;
}

bool PacketStreamCutter::next(DataPacket& out)
{
    if (broken() || buffered() < DataPacket::Size)
        return false;
    const DataPacketHeader head = DataPacketHeader::readFrom(buffer.data() + start);
    const std::size_t whole = DataPacket::Size + head.uLen;
    if (buffered() < whole)
        return false;
    out = DataPacket(buffer.data() + start, whole);
    start += whole;
    if (start == buffer.size()) {
        buffer.clear();
        judged -= start;
        start = 0;
    }
    return true;
}

void PacketStreamCutter::clear()
{
    buffer.clear();
    start = 0;
    judged = 0;
    brokenLength = 0;
}
