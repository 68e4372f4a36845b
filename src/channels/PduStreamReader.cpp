/*
 * Strips the header from each chunk and passes the data to the cutter, steered by the flags.
 * cutting lets next() hand out packets after a write has ended, until the cutter has no more.
 * discarding makes addRead() skip the rest of a dropped write.
 */
#include "channels/PduStreamReader.h"

#include <algorithm>

namespace {

std::uint32_t get32(const std::uint8_t* in)
{
    // Lowest byte first: 03 00 00 00 gives 3, which has both the first and the last flag set.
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
    const bool last = (flags & FlagLast) != 0;
    // Noted for skipped chunks too, so that dropWrite() knows whether more of the current write is
    // still to come.
    lastChunkEnded = last;
    const std::size_t data = std::min(size - HeaderSize, MaxChunkData);
    if (discarding) {
        if ((flags & FlagFirst) == 0) {
            discarding = !last;
            return cutting;
        }
        discarding = false;
    }
    messageBytes += data;
    cutter.append(read + HeaderSize, data);
    // A packet header above the limit is the owner's to see first (broken()).
    if (!cutter.broken() && messageBytes > DataPacket::Size + static_cast<std::size_t>(cutter.limit())) {
        cutter.clear();
        cutting = false;
        messageBytes = 0;
        discarding = !last;
        ++dropped;
        return false;
    }
    if (last) {
        cutting = true;
        messageBytes = 0;
    }
    return cutting;
}

bool PduStreamReader::next(DataPacket& out)
{
    if (!cutting)
        return false;
    if (cutter.next(out))
        return true;
    // A packet cut short by the end of the write stays in the cutter and goes on with the next
    // one.
    cutting = false;
    return false;
}

void PduStreamReader::dropWrite()
{
    cutter.clear();
    cutting = false;
    messageBytes = 0;
    // If the write has already ended there is nothing to pass over, and the next chunk is taken.
    discarding = !lastChunkEnded;
}

void PduStreamReader::clear()
{
    cutter.clear();
    cutting = false;
    messageBytes = 0;
    discarding = false;
}
