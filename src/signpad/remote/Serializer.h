#pragma once

#include <memory>
#include <vector>

#include "signpad/BytePackers.h"
#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

class MessageDeviceList;

// Turns one pad message into the bytes that cross between the two sides of a remote session
// (the payload of one data packet; no framing of its own), and such bytes back into a
// message. Byte 0 is the message type; integers are big-endian. Only pen data, biometric pen
// data, tablet descriptions, asynchronous commands, images, device lists, errors, request
// completions and channel notifications cross. Stateless; any thread.
class Serializer {
public:
    static Serializer& instance();

    // The buffer of the message; empty (logged) for a type that does not cross.
    ByteVector serialize(std::unique_ptr<Message> message) const;
    // The message of one buffer; null (mostly logged) when the buffer is rejected. Nothing is
    // read past the end of the buffer.
    std::unique_ptr<Message> deserialize(const ByteVector& buffer) const;

    // Appends count, record size and the 76-byte records to `buffer` (which holds the type).
    ByteVector serialize_device_list(ByteVector buffer, const MessageDeviceList& list) const;
    // The device list whose count byte is at `offset`; an empty list when the sizes disagree.
    std::unique_ptr<MessageDeviceList> deserialize_device_list(const ByteVector& buffer, std::size_t offset) const;

    static constexpr std::size_t DeviceRecordSize = 76;
    static constexpr std::size_t TabletNameSize = 21;
    static constexpr std::size_t SerialNumberSize = 32;

private:
    Serializer() = default;
};

}  // namespace SignPad
}  // namespace TORVEX
