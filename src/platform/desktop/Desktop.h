#pragma once

#include <cstdint>

// Pointer input for windows under a pen: our own Qt widgets get it as events posted to them
// (on the GUI thread), windows of other programs as synthetic X input (XTest). Any thread may
// call these; the widget work is carried over to the GUI thread.
namespace Platform {
namespace Desktop {

// A window under the pointer: one of our widgets, or an X window of another program. 0: none.
using NativeWindow = std::uint64_t;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A scroll bar's state in the classic form: min, max (= last position + page - 1), page,
// position and the position of a thumb being dragged.
struct ScrollInfo {
    int min = 0;
    int max = 0;
    int page = 0;
    int pos = 0;
    int trackPos = 0;
};

// Sizes of scroll-bar parts in the current style: the bars' thickness (also the arrow
// buttons' length) and the smallest thumb.
struct ScrollMetrics {
    int vScrollWidth = 0;   // width of a vertical bar
    int vArrowHeight = 0;   // height of a vertical bar's arrow button
    int hScrollHeight = 0;  // height of a horizontal bar
    int hArrowWidth = 0;    // width of a horizontal bar's arrow button
    int vThumbMin = 0;
    int hThumbMin = 0;
};

enum Bar { Horizontal = 0, Vertical = 1 };

// Window messages understood by postMessage (the classic numbers).
enum : unsigned {
    MSG_NULL = 0x0000,
    MSG_MOUSEMOVE = 0x0200,
    MSG_LBUTTONDOWN = 0x0201,
    MSG_LBUTTONUP = 0x0202,
    MSG_HSCROLL = 0x0114,
    MSG_VSCROLL = 0x0115,
};
enum : unsigned { SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5 };

NativeWindow windowAt(int x, int y);
// The whole window and its client area, in screen coordinates.
bool windowRect(NativeWindow window, Rect& out);
bool clientRect(NativeWindow window, Rect& out);
// False for windows without that scroll bar (and for other programs' windows).
bool scrollInfo(NativeWindow window, Bar bar, ScrollInfo& out);
ScrollMetrics scrollMetrics();
// Mouse messages (lParam: y << 16 | x relative to the window's top-left corner), scroll
// messages (wParam: code | position << 16) and any other number, which our widgets receive as
// a MessageEvent and other programs never see.
void postMessage(NativeWindow window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
void setActiveWindow(NativeWindow window);

}  // namespace Desktop
}  // namespace Platform
