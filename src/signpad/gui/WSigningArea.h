#pragma once

#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// The part of the capture window that takes ink; timeout_ms counts from the last accepted
// pen point (0: no time-out).
class WSigningArea : public Widget {
public:
    WSigningArea(const RelativeRect& position, const Color& color, double pen_width, int timeout_ms)
        : Widget(SIGNINGAREA), position(position), pen_width(pen_width), color(color), timeout_ms(timeout_ms)
    {
    }

    RelativeRect position;
    double pen_width;
    Color color;
    int timeout_ms;
};

}  // namespace SignPad
}  // namespace TORVEX
