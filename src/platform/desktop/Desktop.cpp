/*
 * Finds windows on the screen, reads their geometry and scroll bars, and delivers pointer input to
 * them. A handle decides the route: one carrying kOwnTag is looked up in OwnWidgets and handled on
 * the GUI thread, while another is taken as an X window id and goes through the shared X
 * connection. windowAt issues the handles of own widgets, and the other calls resolve them again
 * on use, so a widget destroyed in between is noticed. Queries wait for the GUI thread, whereas
 * postMessage and setActiveWindow queue their widget work and return.
 */
#include "platform/desktop/Desktop.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/desktop/GuiThread.h"
#include "platform/desktop/MessageEvent.h"

// After Qt: the X headers define macros (Bool, Status, None …) that Qt's headers also use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace Platform {
namespace Desktop {

QEvent::Type MessageEvent::eventType()
{
    // Registered once, on the first call; later calls must return the same number, or posted
    // events would no longer be recognised by their type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {

// Our widgets are handed out as numbered handles with this bit set; X window ids never have it.
constexpr NativeWindow kOwnTag = NativeWindow(1) << 62;

// Two-way table between widgets and handles. The QPointer turns null when its widget is destroyed,
// so an old handle resolves to null instead of a dangling pointer. Entries are not removed, and
// next only grows, so a handle is not given to a second widget.
struct OwnWidgets {
    std::mutex mutex;
    std::map<NativeWindow, QPointer<QWidget>> byHandle;
    std::map<QWidget*, NativeWindow> byWidget;
    NativeWindow next = 1;

    NativeWindow handleFor(QWidget* widget)
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = byWidget.find(widget);
        // A new widget can be created at the address of a deleted one. The old entry then matches
        // by address, but its QPointer is null, and the widget gets a handle of its own.
        if (it != byWidget.end() && byHandle[it->second])
            return it->second;
        // The first handle is 0x4000000000000001. With the tag set, a handle cannot be 0, which
        // stands for no window.
        const NativeWindow handle = kOwnTag | next++;
        byHandle[handle] = widget;
        byWidget[widget] = handle;
        return handle;
    }
    QWidget* widget(NativeWindow handle)
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = byHandle.find(handle);
        return it == byHandle.end() ? nullptr : it->second.data();
    }
};

OwnWidgets& own()
{
    static OwnWidgets widgets;
    return widgets;
}

bool isOwn(NativeWindow window)
{
    return (window & kOwnTag) != 0;
}

// Runs f on the GUI thread and waits for its result (R() without a GUI application).
template <typename F>
auto onGui(F f) -> decltype(f())
{
    using R = decltype(f());
    R result{};
    runOnGui([&result, &f] { result = f(); });
    return result;
}

// One connection to the X server for the foreign windows, used under a lock.
struct XConnection {
    std::mutex mutex;
    Display* display = nullptr;
    XConnection()
    {
        // Without DISPLAY, or when opening fails, display stays null; the users of this connection
        // test for that after taking the lock.
        if (std::getenv("DISPLAY"))
            display = XOpenDisplay(nullptr);
    }
};

XConnection& x11()
{
    static XConnection* connection = new XConnection;  // lives to process exit
    return *connection;
}

Rect globalRect(QWidget* w, bool frame)
{
    // Only a top-level window has a frame around it; a child widget falls through to its own
    // rectangle, whatever frame says.
    if (frame && w->isWindow()) {
        const QRect g = w->frameGeometry();
        return Rect{g.x(), g.y(), g.width(), g.height()};
    }
    const QPoint p = w->mapToGlobal(QPoint(0, 0));
    return Rect{p.x(), p.y(), w->width(), w->height()};
}

QScrollBar* barOf(QWidget* w, Bar bar)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area)
        return nullptr;
    QScrollBar* b = bar == Vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
    // A hidden bar counts as none, so scrollInfo reports false for it and scroll messages leave it
    // alone.
    return b && b->isVisible() ? b : nullptr;
}

void sendMouse(QWidget* window, unsigned message, std::intptr_t lParam)
{
    const Rect r = globalRect(window, true);
    // The halves of lParam are signed 16-bit offsets from the window's top-left corner, frame
    // included: 0x0014000A means x 10, y 20, and a low half of 0xFFFB means x -5.
    const QPoint global(r.x + static_cast<short>(lParam & 0xFFFF), r.y + static_cast<short>((lParam >> 16) & 0xFFFF));
    QWidget* target = window;
    // windowAt hands out a scroll area as a whole, so the event has to be passed down to the
    // viewport or bar that lies under the point.
    if (QWidget* child = window->childAt(window->mapFromGlobal(global)))
        target = child;
    const QPoint local = target->mapFromGlobal(global);
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons = Qt::NoButton;
    if (message == MSG_LBUTTONDOWN) {
        type = QEvent::MouseButtonPress;
        button = Qt::LeftButton;
        // Qt's set of held buttons includes the one just pressed but not the one just released, so
        // the release below leaves it empty.
        buttons = Qt::LeftButton;
    } else if (message == MSG_LBUTTONUP) {
        type = QEvent::MouseButtonRelease;
        button = Qt::LeftButton;
    }
    // The event queue takes ownership of the event and deletes it after delivery.
    QCoreApplication::postEvent(target, new QMouseEvent(type, local, global, button, buttons, Qt::NoModifier));
}

void fakeMouse(NativeWindow window, unsigned message, std::intptr_t lParam)
{
    Rect r;
    // Has to come before the lock below: windowRect takes the same non-recursive mutex for these
    // windows and would otherwise deadlock.
    if (!windowRect(window, r))
        return;
    const int x = r.x + static_cast<short>(lParam & 0xFFFF);
    const int y = r.y + static_cast<short>((lParam >> 16) & 0xFFFF);
    XConnection& c = x11();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.display)
        return;
    // The pointer is moved first because a synthetic button event carries no position and lands
    // wherever the pointer is. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(c.display, -1, x, y, CurrentTime);
    if (message == MSG_LBUTTONDOWN)
        XTestFakeButtonEvent(c.display, 1, True, CurrentTime);
    else if (message == MSG_LBUTTONUP)
        XTestFakeButtonEvent(c.display, 1, False, CurrentTime);
    // Xlib buffers requests, and nothing here waits for a reply, so without the flush the input
    // could sit in the buffer.
    XFlush(c.display);
}

}  // namespace

NativeWindow windowAt(int x, int y)
{
    // Own widgets are asked first; the X server would report them as plain windows, without the
    // tag that leads to their widget and scroll bars.
    const NativeWindow mine = onGui([x, y]() -> NativeWindow {
        QWidget* w = QApplication::widgetAt(x, y);
        // The scroll area itself stands for its viewport and bars, as one window with scroll bars.
        for (QWidget* p = w; p; p = p->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(p)) {
                w = p;
                break;
            }
        }
        return w ? own().handleFor(w) : 0;
    });
    if (mine)
        return mine;
    XConnection& c = x11();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.display)
        return 0;
    const Window root = DefaultRootWindow(c.display);
    Window child = None;
    int dx = 0, dy = 0;
    // Translating from the root to itself leaves the point unchanged; the call is made for child,
    // the direct child of the root that contains the point.
    if (!XTranslateCoordinates(c.display, root, root, x, y, &dx, &dy, &child) || child == None)
        return 0;
    return static_cast<NativeWindow>(child);
}

bool windowRect(NativeWindow window, Rect& out)
{
    if (isOwn(window)) {
        return onGui([window, &out] {
            QWidget* w = own().widget(window);
            if (w)
                out = globalRect(w, true);
            return w != nullptr;
        });
    }
    XConnection& c = x11();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.display || !window)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c.display, static_cast<Window>(window), &attributes))
        return false;
    Window child;
    int gx = 0, gy = 0;
    // The position in the attributes is relative to the parent window, so the window's origin is
    // translated to root coordinates instead.
    XTranslateCoordinates(c.display, static_cast<Window>(window), DefaultRootWindow(c.display), 0, 0, &gx, &gy, &child);
    out = Rect{gx, gy, attributes.width, attributes.height};
    return true;
}

bool clientRect(NativeWindow window, Rect& out)
{
    if (isOwn(window)) {
        return onGui([window, &out] {
            QWidget* w = own().widget(window);
            if (!w)
                return false;
            auto* area = qobject_cast<QAbstractScrollArea*>(w);
            // For a scroll area the client area is the viewport, without bars and borders.
            out = globalRect(area ? area->viewport() : w, false);
            return true;
        });
    }
    // For another program's window the client area is the same rectangle as the whole window.
    return windowRect(window, out);
}

bool scrollInfo(NativeWindow window, Bar bar, ScrollInfo& out)
{
    if (!isOwn(window))
        return false;
    return onGui([window, bar, &out] {
        QWidget* w = own().widget(window);
        QScrollBar* b = w ? barOf(w, bar) : nullptr;
        if (!b)
            return false;
        out.min = b->minimum();
        out.page = b->pageStep();
        // Qt's maximum is the last position, while the classic maximum is the last unit shown
        // there: with a Qt maximum of 90 and a page of 10 this gives 99, and 99 - 10 + 1 leads
        // back to 90.
        out.max = b->maximum() + b->pageStep() - 1;
        out.pos = b->value();
        // This can run ahead of value() while the thumb is dragged on a bar without tracking.
        out.trackPos = b->sliderPosition();
        return true;
    });
}

ScrollMetrics scrollMetrics()
{
    return onGui([] {
        ScrollMetrics m;
        QStyle* style = QApplication::style();
        const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int thumb = style->pixelMetric(QStyle::PM_ScrollBarSliderMin);
        // The style's one bar thickness serves both directions and also stands in for the arrow
        // buttons' length.
        m.vScrollWidth = m.vArrowHeight = m.hScrollHeight = m.hArrowWidth = extent;
        m.vThumbMin = m.hThumbMin = thumb;
        return m;
    });
}

void postMessage(NativeWindow window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!window)
        return;
    if (!isOwn(window)) {
        // Of the messages for other programs, these three have a counterpart in synthetic input;
        // the rest are dropped.
        if (message == MSG_LBUTTONDOWN || message == MSG_LBUTTONUP || message == MSG_MOUSEMOVE)
            fakeMouse(window, message, lParam);
        return;
    }
    postToGui([window, message, wParam, lParam] {
        // Looked up when the queued work runs, since the widget may have been destroyed after the
        // message was posted.
        QWidget* w = own().widget(window);
        if (!w)
            return;
        switch (message) {
            case MSG_LBUTTONDOWN:
            case MSG_LBUTTONUP:
            case MSG_MOUSEMOVE:
                sendMouse(w, message, lParam);
                break;
            case MSG_VSCROLL:
            case MSG_HSCROLL:
                if (QScrollBar* b = barOf(w, message == MSG_VSCROLL ? Vertical : Horizontal)) {
                    // The low word is the code and the next 16 bits the position: 0x00280005 is
                    // SB_THUMBTRACK to 40. Positions therefore end at 65535, and setValue keeps
                    // them within the bar's range. Other scroll codes have no effect.
                    const int code = static_cast<int>(wParam & 0xFFFF);
                    if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)
                        b->setValue(static_cast<int>((wParam >> 16) & 0xFFFF));
                }
                break;
            case MSG_NULL:
                break;
            default:
                // Unlisted numbers reach the widget with their parameters unchanged, as an event
                // the queue then owns.
                QCoreApplication::postEvent(w, new MessageEvent(message, wParam, lParam));
                break;
        }
    });
}

void setActiveWindow(NativeWindow window)
{
    if (isOwn(window)) {
        postToGui([window] {
            if (QWidget* w = own().widget(window))
                w->activateWindow();
        });
        return;
    }
    XConnection& c = x11();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.display && window) {
        // RevertToParent hands the focus to the window's parent should the window stop being
        // viewable.
        XSetInputFocus(c.display, static_cast<Window>(window), RevertToParent, CurrentTime);
        XFlush(c.display);
    }
}

}  // namespace Desktop
}  // namespace Platform
