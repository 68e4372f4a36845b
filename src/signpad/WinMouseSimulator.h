#pragma once

#include "platform/desktop/Desktop.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/MouseSimulator.h"
#include "signpad/MoveThinning.h"

namespace TORVEX {
namespace SignPad {

// Plays the pen as the left mouse button on the window under it; a pen put down on a
// scroll-bar thumb drags the thumb instead (scroll messages, no clicks).
class WinMouseSimulator : public MouseSimulator {
public:
    WinMouseSimulator();
    void pen_down(Point point) override;
    void pen_up(Point point) override;
    void pen_move(Point point) override;

    MoveThinning& thinning() { return moves; }

    // The thumb of a scroll bar in screen coordinates (empty when there is none); a point is
    // on it only when strictly inside.
    static Platform::Desktop::Rect thumb_rect(Platform::Desktop::NativeWindow window, Platform::Desktop::Bar bar,
                                              const Platform::Desktop::ScrollMetrics& metrics);
    // The scroll position for a thumb dragged from press to current (clamped to 0..max); the
    // start position when the bar's numbers would divide by zero.
    static int drag_position(const Platform::Desktop::ScrollInfo& info, int start, int client_size, float press,
                             float current);

private:
    void begin_drag(Platform::Desktop::NativeWindow window, Platform::Desktop::Bar bar, Point point, int clientWidth,
                    int clientHeight);
    void drag_step(Platform::Desktop::Bar bar, Point point);

    bool is_pen_down = false;
    Platform::Desktop::ScrollMetrics metrics;
    Platform::Desktop::NativeWindow target = 0;
    Platform::Desktop::NativeWindow vertical_drag = 0;
    Platform::Desktop::NativeWindow horizontal_drag = 0;
    int drag_start = 0;
    int drag_current = 0;
    Point press{0.0f, 0.0f};
    int client_width = 0;
    int client_height = 0;
    MoveThinning moves;
    MonitorRect main_monitor;
    MonitorRect rightmost_monitor;
};

}  // namespace SignPad
}  // namespace TORVEX
