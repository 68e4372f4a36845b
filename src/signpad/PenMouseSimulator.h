#pragma once

#include "platform/desktop/Desktop.h"
#include "signpad/MouseSimulator.h"
#include "signpad/MoveThinning.h"

namespace TORVEX {
namespace SignPad {

// Posts the private pen-mouse messages to the window under the pen (the window at pen down
// while the pen is down): moves, down and up window-relative, the click in screen coordinates.
class PenMouseSimulator : public MouseSimulator {
public:
    enum : unsigned {
        WM_PENMOUSE_MOVE = 0x0400 + 100,
        WM_PENMOUSE_DOWN = 0x0400 + 101,
        WM_PENMOUSE_UP = 0x0400 + 102,
        WM_PENMOUSE_CLICK = 0x0400 + 103,
    };

    PenMouseSimulator();
    void pen_down(Point point) override;
    void pen_up(Point point) override;
    void pen_move(Point point) override;

    MoveThinning& thinning() { return moves; }

private:
    bool is_pen_down = false;
    Platform::Desktop::NativeWindow target = 0;
    MoveThinning moves;
};

}  // namespace SignPad
}  // namespace TORVEX
