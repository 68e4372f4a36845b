#pragma once

#include <cstdint>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// A user action (an EventAction::ACTIONTYPE) for the tablet manager: from the API (value 0),
// a pad button (value 1), a render-window button (value 0) or the inactivity timer.
class MessageEvent : public Message {
public:
    explicit MessageEvent(std::int32_t action, int value = 0) : Message(EVENT), action(action), value(value) {}

    std::int32_t action;
    int value;
};

}  // namespace SignPad
}  // namespace TORVEX
