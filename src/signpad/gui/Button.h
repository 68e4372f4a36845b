#pragma once

#include <atomic>

#include "signpad/PenStateHistory.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// A button of a live pad window: a press starts and ends on it to click; count tells how
// many samples of the press also fell inside the signing area.
class Button {
public:
    Button(int id, const RelativeRect& position, int window_width, int window_height);

    // Feeds one sample (window pixels); true when it completes a click.
    bool update(float x, float y, TouchState state, bool inside_signing_area);
    void set_enabled(bool enabled);

    const int id;
    const RelativeRect position;
    const int window_width;
    const int window_height;
    const int left, right, top, bottom;
    int count = 0;

private:
    std::atomic<bool> enabled{true};
    std::atomic<bool> pressed{false};
};

}  // namespace SignPad
}  // namespace TORVEX
