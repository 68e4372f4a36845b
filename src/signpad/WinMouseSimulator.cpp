/*
 * Turns pen events into messages posted to desktop windows. pen_down finds the window under the
 * point and decides whether the stroke is a scroll-bar drag or a mouse press; pen_move and pen_up
 * follow that decision through vertical_drag, horizontal_drag and target. pen_up clears this
 * state, so a stroke runs as down, moves, up. Moves without a pen down go to whatever window lies
 * under the pen.
 */
#include "signpad/WinMouseSimulator.h"

#include <algorithm>
#include <cmath>

namespace TORVEX {
namespace SignPad {

namespace Desktop = Platform::Desktop;

namespace {

// An empty rectangle, which thumb_rect returns when there is no thumb, fails at once. The edges do
// not count: with x 10 and width 17, both 10 and 27 are outside.
bool strictlyInside(const Desktop::Rect& r, float x, float y)
{
    return r.width > 0 && r.height > 0 && x > r.x && x < r.x + r.width && y > r.y && y < r.y + r.height;
}

// Packs the scroll code into the low word and the position into the high word: code 5 at position
// 3 gives 0x00030005. Only the low 16 bits of the position survive.
std::uintptr_t scrollParam(unsigned code, int position)
{
    return static_cast<std::uintptr_t>(code) | (static_cast<std::uintptr_t>(position & 0xFFFF) << 16);
}

}  // namespace

WinMouseSimulator::WinMouseSimulator()
    : MouseSimulator(0),
      metrics(Desktop::scrollMetrics()),
      main_monitor(MonitorEnumerator::instance().get_main_monitor()),
      rightmost_monitor(MonitorEnumerator::instance().get_rightmost_monitor())
{
}

Desktop::Rect WinMouseSimulator::thumb_rect(Desktop::NativeWindow window, Desktop::Bar bar,
                                            const Desktop::ScrollMetrics& m)
{
    Desktop::ScrollInfo info;
    Desktop::Rect w, c;
    if (!Desktop::scrollInfo(window, bar, info) || !Desktop::windowRect(window, w) || !Desktop::clientRect(window, c))
        return Desktop::Rect();
    // Minimum and maximum both belong to the range, hence the + 1: 0 to 99 gives 100 positions.
    const double range = static_cast<double>(info.max) - info.min + 1;
    if (range <= 0)
        return Desktop::Rect();
    if (bar == Desktop::Vertical) {
        const int track = c.height - m.hScrollHeight - 2 * m.vArrowHeight;
        if (track <= 0)
            return Desktop::Rect();
        // The thumb covers the same share of the track as the page does of the range, but is not
        // smaller than the system minimum. A page of 20 in a range of 100 on a track of 200 gives
        // 40; position 30 then puts it 60 below the track's start.
        const int thumb = std::max(static_cast<int>(std::ceil(info.page / range * track)), m.vThumbMin);
        // A thumb that fills the track has nowhere to go, so it is treated as absent.
        if (track - thumb <= 0)
            return Desktop::Rect();
        // What the client area and the bar leave of the window width is shared by two side
        // borders: 217 - 196 - 17 leaves 4, so 2 on each side.
        const unsigned border = static_cast<unsigned>(w.width - c.width - m.vScrollWidth) >> 1;
        return Desktop::Rect{w.x + w.width - static_cast<int>(border) - m.vScrollWidth,
                             static_cast<int>(std::lround(track / range * info.pos)) + c.y + m.vArrowHeight,
                             m.vScrollWidth, thumb};
    }
    const int track = c.width - 3 * m.hArrowWidth;
    if (track <= 0)
        return Desktop::Rect();
    const int thumb = std::max(static_cast<int>(std::ceil(info.page / range * track)), m.hThumbMin);
    if (track - thumb <= 0)
        return Desktop::Rect();
    const unsigned border = static_cast<unsigned>(w.width - m.vScrollWidth - c.width) >> 1;
    return Desktop::Rect{static_cast<int>(std::lround(track / range * info.pos)) + c.x + m.hArrowWidth,
                         w.y + w.height - static_cast<int>(border) - m.hScrollHeight, thumb, m.vScrollWidth};
}

int WinMouseSimulator::drag_position(const Desktop::ScrollInfo& info, int start, int client_size, float press,
                                     float current)
{
    // Counts the positions the thumb can take: 0 to 99 with a page of 20 gives 80.
    const int positions = info.max - info.min - info.page + 1;
    if (info.max == 0)
        return start;
    // Integer division, so a small client area can give 0, which the next check catches. A client
    // size of 200 with 80 positions and maximum 99 gives 161; a move of 20 then scrolls by 80 * 20
    // / 161, rounded to 10.
    const int length = client_size * positions / info.max;
    if (length == 0)
        return start;
    const int moved = static_cast<int>(std::roundf(positions * (current - press) / length));
    return std::clamp(start + moved, 0, info.max);
}

void WinMouseSimulator::begin_drag(Desktop::NativeWindow window, Desktop::Bar bar, Point point, int clientWidth,
                                   int clientHeight)
{
    (bar == Desktop::Vertical ? vertical_drag : horizontal_drag) = window;
    // The press point, client size and start position are frozen for the whole drag, since
    // drag_step measures from them.
    press = point;
    client_width = clientWidth;
    client_height = clientHeight;
    Desktop::ScrollInfo info;
    Desktop::scrollInfo(window, bar, info);
    drag_start = drag_current = info.pos;
    Desktop::postMessage(window, bar == Desktop::Vertical ? Desktop::MSG_VSCROLL : Desktop::MSG_HSCROLL,
                         scrollParam(Desktop::SB_THUMBTRACK, info.trackPos), 0);
}

// The position is worked out from the start of the drag and not from the previous step, so
// rounding errors do not add up. The scroll info is read afresh, so a range that changes during
// the drag is taken into account.
void WinMouseSimulator::drag_step(Desktop::Bar bar, Point point)
{
    const Desktop::NativeWindow window = bar == Desktop::Vertical ? vertical_drag : horizontal_drag;
    Desktop::ScrollInfo info;
    if (!Desktop::scrollInfo(window, bar, info))
        return;
    const int position = bar == Desktop::Vertical
                             ? drag_position(info, drag_start, client_height, press.second, point.second)
                             : drag_position(info, drag_start, client_width, press.first, point.first);
    // Small pen movements often round to the same position; these post nothing.
    if (position == drag_current)
        return;
    drag_current = position;
    Desktop::postMessage(window, bar == Desktop::Vertical ? Desktop::MSG_VSCROLL : Desktop::MSG_HSCROLL,
                         scrollParam(Desktop::SB_THUMBTRACK, position), 0);
}

void WinMouseSimulator::pen_down(Point point)
{
    const int x = static_cast<int>(point.first);
    const int y = static_cast<int>(point.second);
    const Desktop::NativeWindow window = Desktop::windowAt(x, y);
    if (window) {
        // Later moves and the pen-up go to this window even if the pen slides off it.
        target = window;
        Desktop::Rect c;
        Desktop::clientRect(window, c);
        if (strictlyInside(thumb_rect(window, Desktop::Vertical, metrics), point.first, point.second))
            begin_drag(window, Desktop::Vertical, point, c.width, c.height);
        else if (strictlyInside(thumb_rect(window, Desktop::Horizontal, metrics), point.first, point.second))
            begin_drag(window, Desktop::Horizontal, point, c.width, c.height);
        else
            post_relative(window, Desktop::MSG_LBUTTONDOWN, 0, x, y);
    }
    is_pen_down = true;
}

void WinMouseSimulator::pen_move(Point point)
{
    // Thinning comes first, so a rejected point causes neither a scroll nor a mouse move.
    if (!moves.accept(point.first, point.second))
        return;
    if (vertical_drag) {
        drag_step(Desktop::Vertical, point);
    } else if (horizontal_drag) {
        drag_step(Desktop::Horizontal, point);
    } else {
        const int x = moves.last_x();
        const int y = moves.last_y();
        const Desktop::NativeWindow window = target ? target : Desktop::windowAt(x, y);
        if (window)
            post_relative(window, Desktop::MSG_MOUSEMOVE, is_pen_down ? 1 : 0, x, y);
    }
}

void WinMouseSimulator::pen_up(Point point)
{
    // A drag ends at the last tracked position and ignores the pen-up point. No button-up is
    // posted, because pen_down posted no button-down for it.
    if (vertical_drag) {
        Desktop::postMessage(vertical_drag, Desktop::MSG_VSCROLL, scrollParam(Desktop::SB_THUMBPOSITION, drag_current),
                             0);
        vertical_drag = 0;
    } else if (horizontal_drag) {
        Desktop::postMessage(horizontal_drag, Desktop::MSG_HSCROLL,
                             scrollParam(Desktop::SB_THUMBPOSITION, drag_current), 0);
        horizontal_drag = 0;
    } else {
        const int x = static_cast<int>(point.first);
        const int y = static_cast<int>(point.second);
        const Desktop::NativeWindow window = target ? target : Desktop::windowAt(x, y);
        if (window) {
            post_relative(window, Desktop::MSG_LBUTTONUP, 0, x, y);
            Desktop::setActiveWindow(window);
            Desktop::postMessage(window, Desktop::MSG_NULL, 0, 0);
        }
    }
    is_pen_down = false;
    // Released on every path, so that the next stroke picks its own window.
    target = 0;
}

}  // namespace SignPad
}  // namespace TORVEX
