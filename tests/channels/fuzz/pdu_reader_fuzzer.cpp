// Feeds arbitrary reads to the chunked-channel reader: the input is a series of reads, each a
// length byte (0..255, scaled to 0..1700, so reads longer than a chunk occur) and that many
// bytes. The limit keeps allocations small. Every packet handed out must have uLen equal to its
// payload size and within the limit, and the buffer must never hold more than the packets
// whose headers passed plus one largest packet and a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channels/PduStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint32_t kLimit = 4096;
    PduStreamReader reader(kLimit);
    std::size_t at = 0;
    while (at < size) {
        const std::size_t want = static_cast<std::size_t>(data[at]) * 1700 / 255;
        ++at;
        const std::size_t n = want < size - at ? want : size - at;
        const bool cut = reader.addRead(data + at, n);
        at += n;
        if (reader.buffered() > 2 * (DataPacket::Size + kLimit) + PduStreamReader::MaxChunkData)
            std::abort();
        DataPacket packet;
        while (cut && reader.next(packet)) {
            if (packet.uLen != packet.payload.size() || packet.uLen > kLimit)
                std::abort();
        }
        if (reader.broken())
            break;
    }
    return 0;
}
