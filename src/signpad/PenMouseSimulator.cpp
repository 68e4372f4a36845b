/*
 * Turns pen events into posted window messages, with target tying a stroke together: pen_down
 * stores the window it hits, moves and pen_up prefer it over the window now under the pen, and
 * pen_up clears it.
 */
#include "signpad/PenMouseSimulator.h"

namespace TORVEX {
namespace SignPad {

namespace Desktop = Platform::Desktop;

PenMouseSimulator::PenMouseSimulator() : MouseSimulator(0) {}

void PenMouseSimulator::pen_down(Point point)
{
    const int x = static_cast<int>(point.first);
    const int y = static_cast<int>(point.second);
    if (const Desktop::NativeWindow window = Desktop::windowAt(x, y)) {
        target = window;
        post_relative(window, WM_PENMOUSE_DOWN, 0, x, y);
    }
    is_pen_down = true;
}

void PenMouseSimulator::pen_move(Point point)
{
    // Thinning also applies while the pen hovers. An accepted move is posted at its rounded
    // position, whereas down and up truncate: 10.6 becomes 11 here but 10 there.
    if (!moves.accept(point.first, point.second))
        return;
    const int x = moves.last_x();
    const int y = moves.last_y();
    const Desktop::NativeWindow window = target ? target : Desktop::windowAt(x, y);
    if (window)
        post_relative(window, WM_PENMOUSE_MOVE, is_pen_down ? 1 : 0, x, y);
}

void PenMouseSimulator::pen_up(Point point)
{
    const int x = static_cast<int>(point.first);
    const int y = static_cast<int>(point.second);
    const Desktop::NativeWindow window = target ? target : Desktop::windowAt(x, y);
    if (window) {
        post_relative(window, WM_PENMOUSE_UP, 0, x, y);
        Desktop::postMessage(window, WM_PENMOUSE_CLICK, 0, pack_point(x, y));
    }
    target = 0;
    is_pen_down = false;
}

}  // namespace SignPad
}  // namespace TORVEX
