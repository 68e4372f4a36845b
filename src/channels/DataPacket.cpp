/*
 * Builds packets and moves headers into and out of the payload. wrap() and unwrap() change the
 * packet itself, while bytes() serializes a copy of the header and leaves the packet as it was.
 */
#include "channels/DataPacket.h"

#include <algorithm>

DataPacket::DataPacket(std::uint16_t type, const std::string& text)
    : payload(reinterpret_cast<const std::uint8_t*>(text.data()),
              reinterpret_cast<const std::uint8_t*>(text.data()) + text.size())
{
    uType = type;
    uLen = static_cast<std::uint32_t>(payload.size());
}

DataPacket::DataPacket(std::uint16_t type, const std::vector<std::uint8_t>& bytes) : payload(bytes)
{
    uType = type;
    uLen = static_cast<std::uint32_t>(payload.size());
}

DataPacket::DataPacket(const std::uint8_t* buffer, std::size_t length)
{
    if (length < Size)
        return;
    // Assigns the header part only; the payload follows below.
    static_cast<DataPacketHeader&>(*this) = DataPacketHeader::readFrom(buffer);
    // A 20-byte buffer whose header announces 10 bytes yields 4, and uLen is corrected to 4.
    const std::size_t take = std::min<std::size_t>(length - Size, uLen);
    payload.assign(buffer + Size, buffer + Size + take);
    uLen = static_cast<std::uint32_t>(payload.size());
}

void DataPacket::wrap()
{
    // Set before writeTo() so that the nested header carries the inner size: a 5-byte payload
    // gives an inner uLen of 5 and an outer one of 21.
    uLen = static_cast<std::uint32_t>(payload.size());
    std::uint8_t head[Size];
    writeTo(head);
    payload.insert(payload.begin(), head, head + Size);
    uLen = static_cast<std::uint32_t>(payload.size());
}

void DataPacket::unwrap()
{
    if (payload.size() >= Size) {
        static_cast<DataPacketHeader&>(*this) = DataPacketHeader::readFrom(payload.data());
        payload.erase(payload.begin(), payload.begin() + Size);
    }
    uLen = static_cast<std::uint32_t>(payload.size());
}

std::vector<std::uint8_t> DataPacket::bytes() const
{
    std::vector<std::uint8_t> out(Size + payload.size());
    DataPacketHeader head = *this;
    head.uLen = static_cast<std::uint32_t>(payload.size());
    head.writeTo(out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + Size);
    return out;
}
