#include "channels/PduStreamReader.h"

#include <algorithm>

namespace {

std::uint32_t get32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

PduStreamReader::PduStreamReader(std::uint32_t maxPayload) : cutter(maxPayload) {}

bool PduStreamReader::addRead(const std::uint8_t* read, std::size_t size)
{
    if (size <= HeaderSize)
        return cutting;
    const std::uint32_t flags = get32(read + 4);
    const std::size_t data = std::min(size - HeaderSize, MaxChunkData);
    cutter.append(read + HeaderSize, data);
    if ((flags & FlagLast) != 0 || cutter.buffered() > DataPacket::Size + cutter.limit())
        cutting = true;
    return cutting;
}

bool PduStreamReader::next(DataPacket& out)
{
    if (!cutting)
        return false;
    if (cutter.next(out))
        return true;
    cutting = false;
    return false;
}

void PduStreamReader::clear()
{
    cutter.clear();
    cutting = false;
}
