#pragma once

#include <cstdint>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// A command that crosses the channel without an answer of its own.
class MessageAsyncCommand : public Message {
public:
    enum ASYNCCOMMAND : std::int32_t {
        ENABLE_INKING = 0,
        DISABLE_INKING = 1,
        CLEAR_SCREEN = 2,
        CLEAR_INK = 3,
        REQUEST_DEVICE_LIST = 5,
        C_CONNECT_DEVICE = 6,  // value1: client instance id, value2: dynamic channel id
        C_CONNECT_BIOMETRICAL_DEVICE = 7,
        DISCONNECT_DEVICE = 8,
        C_CONNECT_REMOTE_MOUSE_SIMULATOR = 9,  // value1: 1 connect, 0 disconnect
    };

    explicit MessageAsyncCommand(std::int32_t command, std::int32_t value1 = 0, std::int32_t value2 = 0)
        : Message(Message::ASYNCCOMMAND), command(command), value1(value1), value2(value2)
    {
    }

    std::int32_t command;
    std::int32_t value1;
    std::int32_t value2;
};

}  // namespace SignPad
}  // namespace TORVEX
