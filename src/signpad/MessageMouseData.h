#pragma once

#include <cstdint>
#include <utility>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// Mouse input of a mouse capture: 0 button pressed, 1 released, 2 moved with the button down.
class MessageMouseData : public Message {
public:
    enum ACTION : std::int32_t { PRESSED = 0, RELEASED = 1, MOVED = 2 };

    MessageMouseData(std::pair<std::int32_t, std::int32_t> point, std::int32_t action)
        : Message(MOUSEEVENT), point(point), action(action)
    {
    }

    std::pair<std::int32_t, std::int32_t> point;
    std::int32_t action;
};

}  // namespace SignPad
}  // namespace TORVEX
