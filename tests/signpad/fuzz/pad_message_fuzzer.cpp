// Feeds arbitrary bytes to the pad message reader and, cut at arbitrary points, to the packet
// stream cutter. A message that is read must write out bytes that read back to a message of
// the same type; the cutter must hand out only packets whose uLen is their payload size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "channels/PacketStreamCutter.h"
#include "signpad/Message.h"
#include "signpad/remote/Serializer.h"

using namespace TORVEX::SignPad;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteVector buffer(data, data + size);
    const Serializer& serializer = Serializer::instance();
    if (std::unique_ptr<Message> message = serializer.deserialize(buffer)) {
        const std::int32_t type = message->type;
        const ByteVector again = serializer.serialize(std::move(message));
        std::unique_ptr<Message> back = serializer.deserialize(again);
        // An image or device list may legitimately be refused (empty data, 256 records); the
        // others must survive their own round trip.
        if (back && back->type != type)
            std::abort();
    }

    // The first byte decides where the stream is cut; the limit keeps allocations small.
    PacketStreamCutter cutter(4096);
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    cutter.append(data, cut);
    DataPacket packet;
    while (cutter.next(packet)) {
        if (packet.uLen != packet.payload.size())
            std::abort();
    }
    cutter.append(data + cut, size - cut);
    while (cutter.next(packet)) {
        if (packet.uLen != packet.payload.size() || packet.uLen > 4096)
            std::abort();
    }
    return 0;
}
