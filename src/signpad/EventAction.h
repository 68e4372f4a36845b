#pragma once

#include <cstdint>

#include "signpad/Event.h"

namespace TORVEX {
namespace SignPad {

// A user action that the tablet manager has carried out. The codes are also the actions of
// MessageEvent and the ids of the pad buttons.
class EventAction : public Event {
public:
    enum ACTIONTYPE : std::int32_t {
        TIMEOUTTRIGGERED = 0,
        CONFIRMSIGNATURE = 1,
        ENDSIGNING = 2,
        CANCEL = 3,
        RETRY = 4,
        ROTATESCREEN = 5,
    };

    explicit EventAction(std::int32_t action, int value = 0) : Event(ACTION), action(action), value(value) {}

    std::int32_t action;
    int value;
};

// The images of a capture as the image storage keeps them.
enum IMAGETYPE : int { RENDER_IMAGE = 0, IDLE_IMAGE = 1, SIGN_IMAGE = 2, AFTER_SIGN_IMAGE = 3 };

}  // namespace SignPad
}  // namespace TORVEX
