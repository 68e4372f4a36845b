#pragma once

#include <cstdint>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// A device or channel failure; every code ends the capture on a local side.
class MessageError : public Message {
public:
    enum ERRORTYPE : std::int32_t {
        DEVICE_DISCONNECTED = 0,
        TABLET_NOT_READY = 1,
        SYSTEM_ERROR = 2,
        DEVICE_ERROR = 3,
        CHANNEL_ENDED = 4,  // never sent over the channel
    };

    explicit MessageError(std::int32_t code) : Message(Message::ERROR), code(code) {}

    std::int32_t code;
};

}  // namespace SignPad
}  // namespace TORVEX
