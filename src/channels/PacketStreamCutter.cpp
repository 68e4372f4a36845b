/*
 * Turns appended bytes into packets with two states: append() fills head until a whole header is
 * there, takeHeader() checks it and switches to payload, and finishPacket() queues the packet and
 * switches back. Payload can also be written through freeSpace() and counted by commit(), which
 * ends in the same finishPacket(). next() hands packets out in arrival order. After a header over
 * the limit nothing is taken in or handed out until clear().
 */
#include "channels/PacketStreamCutter.h"

#include <algorithm>
#include <cstring>

void PacketStreamCutter::append(const std::uint8_t* data, std::size_t size)
{
    while (size > 0 && !broken()) {
        if (!inPayload) {
            const std::size_t take = std::min(size, DataPacket::Size - headFill);
            std::memcpy(head + headFill, data, take);
            headFill += take;
            held += take;
            data += take;
            size -= take;
            if (headFill == DataPacket::Size)
                takeHeader();
            continue;
        }
        const std::size_t take = std::min(size, payloadMissing());
        // The payload is longer than payloadFill only after freeSpace() has sized it ahead; the
        // bytes then go over the zeros there, since an insert at the end would leave a gap before
        // them.
        if (current.payload.size() > payloadFill)
            std::memcpy(current.payload.data() + payloadFill, data, take);
        else
            current.payload.insert(current.payload.end(), data, data + take);
        payloadFill += take;
        held += take;
        data += take;
        size -= take;
        if (payloadMissing() == 0)
            finishPacket();
    }
}

void PacketStreamCutter::takeHeader()
{
    const DataPacketHeader header = DataPacketHeader::readFrom(head);
    if (header.uLen > maxPayload) {
        // A length above an unsigned limit is at least 1, so broken() becomes true with it.
        // Complete packets not yet fetched are dropped too.
        brokenLength = header.uLen;
        ready.clear();
        current = DataPacket();
        headFill = 0;
        payloadFill = 0;
        held = 0;
        return;
    }
    static_cast<DataPacketHeader&>(current) = header;
    current.payload.clear();
    // The header passed: room for all of its payload at once.
    current.payload.reserve(header.uLen);
    payloadFill = 0;
    inPayload = true;
    // Without payload no later byte belongs to this packet, so it is finished here rather than
    // held until the next header starts.
    if (header.uLen == 0)
        finishPacket();
}

void PacketStreamCutter::finishPacket()
{
    current.payload.resize(payloadFill);
    current.uLen = static_cast<std::uint32_t>(payloadFill);
    ready.push_back(std::move(current));
    current = DataPacket();
    headFill = 0;
    payloadFill = 0;
    inPayload = false;
}

std::size_t PacketStreamCutter::payloadMissing() const
{
    return inPayload ? current.uLen - payloadFill : 0;
}

std::uint8_t* PacketStreamCutter::freeSpace()
{
    if (payloadMissing() == 0)
        return nullptr;
    if (current.payload.size() < current.uLen)
        current.payload.resize(current.uLen);
    return current.payload.data() + payloadFill;
}

void PacketStreamCutter::commit(std::size_t n)
{
    n = std::min(n, payloadMissing());
    payloadFill += n;
    held += n;
    if (inPayload && payloadMissing() == 0)
        finishPacket();
}

bool PacketStreamCutter::next(DataPacket& out)
{
    if (broken() || ready.empty())
        return false;
    out = std::move(ready.front());
    ready.pop_front();
    // Takes off what append() and commit() counted for this packet: with 100 payload bytes, 16 +
    // 100 = 116.
    held -= DataPacket::Size + out.payload.size();
    return true;
}

void PacketStreamCutter::clear()
{
    ready.clear();
    current = DataPacket();
    headFill = 0;
    payloadFill = 0;
    inPayload = false;
    held = 0;
    brokenLength = 0;
}
