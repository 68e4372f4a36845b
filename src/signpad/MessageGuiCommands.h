#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// Drawing commands for the pad GUI thread, carried out in order.
struct GuiCommand {
    enum : std::int32_t {
        REDRAW_RENDER_BACKGROUND = 0,
        REDRAW_CAPTURE_BACKGROUND = 1,
        REDRAW_CAPTURE_INK = 2,
        REDRAW_RENDER_INK = 3,
        CLEAR_SIGNATURE = 4,       // clears the ink and the collected samples
        SET_BACKGROUND_IMAGE = 5,  // value: the IMAGETYPE
        ROTATE = 6,
        SET_INKING = 7,  // value: 0 off, otherwise on
        REARM_TIMER = 8,
    };
};

class MessageGuiCommands : public Message {
public:
    MessageGuiCommands() : Message(GUICOMMANDS) {}

    std::vector<std::pair<std::int32_t, std::int32_t>> commands;  // {command, value}
};

}  // namespace SignPad
}  // namespace TORVEX
