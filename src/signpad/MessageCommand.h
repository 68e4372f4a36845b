#pragma once

#include <cstdint>
#include <memory>

#include "signpad/Message.h"
#include "signpad/Synchronizator.h"

namespace TORVEX {
namespace SignPad {

// A command for the tablet manager; it releases the Synchronizator (when there is one) once
// the command is carried out, also when it failed.
class MessageCommand : public Message {
public:
    enum COMMAND : std::int32_t {
        STARTCAPTURING = 0,
        STOPCAPTURING = 1,
        FLUSH_QUEUE = 2,
        CLEAR_SCREENS = 3,
        CLEAR_SIGNATURE = 4,
        SETCAPTUREWNDBACKGROUNDIMAGETYPE = 5,
        ENABLE_BUTTON = 6,
        DISABLE_BUTTON = 7,
        TERMINATE = 8,
        DRIVER_ENABLE_INKING = 9,
        DRIVER_DISABLE_INKING = 10,
        DRIVER_CLEAR_SCREEN = 11,
        DRIVER_CLEAR_SIGNATURE = 12,
    };

    MessageCommand(std::int32_t command, std::shared_ptr<Synchronizator> sync, int argument = 0)
        : Message(Message::COMMAND), command(command), argument(argument), synchronizator(std::move(sync))
    {
    }

    std::int32_t command;
    int argument;
    std::shared_ptr<Synchronizator> synchronizator;
};

}  // namespace SignPad
}  // namespace TORVEX
