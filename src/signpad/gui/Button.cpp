/*
 * Turns pen samples into clicks on a rectangle of the window, remembering between samples whether
 * a press began on it.
 */
#include "signpad/gui/Button.h"

namespace TORVEX {
namespace SignPad {

// Fractions of the window become whole pixels, cut off: x 0.25 and width 0.5 in a window 800 wide
// give left 200 and right 600.
Button::Button(int id, const RelativeRect& p, int w, int h)
    : id(id),
      position(p),
      window_width(w),
      window_height(h),
      left(static_cast<int>(p.x * w)),
      right(static_cast<int>((p.width + p.x) * w)),
      top(static_cast<int>(p.y * h)),
      bottom(static_cast<int>((p.height + p.y) * h))
{
}

void Button::set_enabled(bool value)
{
    enabled = value;
    pressed = false;
}

bool Button::update(float x, float y, TouchState state, bool inside)
{
    if (!enabled)
        return false;
    // The edges themselves lie outside. Sliding off drops the press, so coming back and lifting is
    // no click.
    if (!(left < x && x < right && top < y && y < bottom)) {
        pressed = false;
        return false;
    }
    switch (state) {
        case TOUCHFIRST:
            pressed = true;
            count = inside ? 1 : 0;
            return false;
        case TOUCHMOVE:
            if (inside)
                ++count;
            return false;
        case TOUCHLAST:
            if (!pressed)
                return false;
            pressed = false;
            if (inside)
                ++count;
            return true;
        case TOUCHSINGLE:
            pressed = false;
            if (inside)
                ++count;
            return true;
        default:
            return false;
    }
}

}  // namespace SignPad
}  // namespace TORVEX
