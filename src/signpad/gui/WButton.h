#pragma once

#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// A button; a click reports its id as the user action (an EventAction::ACTIONTYPE).
class WButton : public Widget {
public:
    WButton(const RelativeRect& position, int id) : Widget(BUTTON), id(id), position(position) {}

    int id;
    RelativeRect position;
};

}  // namespace SignPad
}  // namespace TORVEX
