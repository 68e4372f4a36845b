/*
 * Shows a pad window on the desktop and feeds mouse input back. Background and ink are drawn into
 * a picture in surface_state, guarded by its mutex, and a repaint is then posted to the Qt GUI
 * thread, where the showing widget lives. Mouse messages reach window_proc, which finds the object
 * by its handle and passes them to the tablet manager or the widget's buttons. create_window comes
 * before drawing, since it sets up the handle, the picture and the surface; the object must be
 * owned by a shared_ptr by then.
 */
#include "signpad/gui/GuiWindow.h"

#include <QApplication>
#include <QPainter>
#include <QtGlobal>
#include <cmath>

#include "base/LogFormat.h"
#include "platform/desktop/GuiThread.h"
#include "signpad/MessageMouseData.h"
#include "signpad/SignpadLog.h"
#include "signpad/TabletManager.h"
#include "signpad/WindowClassRegistry.h"
#include "signpad/gui/CaptureWidget.h"
#include "signpad/gui/ImageStorage.h"
#include "signpad/gui/WidgetWindow.h"

namespace TORVEX {
namespace SignPad {

namespace MsgLoop = Platform::MsgLoop;

HwndObjectMap<GuiWindow>& gui_windows_map()
{
    static HwndObjectMap<GuiWindow> map;
    return map;
}

GuiWindow::GuiWindow(const std::weak_ptr<WidgetWindow>& widget, const std::weak_ptr<TabletManager>& manager,
                     const std::weak_ptr<CaptureWidget>& ink_source, WindowHandle parent,
                     const std::shared_ptr<ImageStorage>& storage, int image_type, const Color& color, double pen_width,
                     bool mouse_input)
    : image_type(image_type),
      background(storage ? storage->get(image_type) : nullptr),
      parent(parent),
      wp_widget_window_(widget),
      manager(manager),
      ink_source(ink_source),
      storage(storage),
      color(color),
      pen_width(pen_width),
      mouse_input(mouse_input)
{
}

GuiWindow::~GuiWindow()
{
    // The posted function holds the state and not this object, which is gone by the time it may
    // run. Qt widgets have to be deleted on the GUI thread.
    const std::shared_ptr<SurfaceState> state = surface_state;
    Platform::Desktop::postToGui([state] {
        if (state->widget)
            state->widget->deleteLater();
    });
}

void GuiWindow::unregister()
{
    // From here on window_proc finds no object for the handle and answers its messages with 0.
    if (hwnd)
        gui_windows_map().erase(hwnd);
}

QImage GuiWindow::picture() const
{
    std::lock_guard<std::mutex> guard(surface_state->mutex);
    // A deep copy made under the lock, so the caller can read it while drawing goes on.
    return surface_state->image.copy();
}

void GuiWindow::create_window()
{
    const std::shared_ptr<WidgetWindow> widget = wp_widget_window_.lock();
    if (!widget) {
        logFormat(QtCriticalMsg, "Could not create GuiWindow - wp_widget_window_.lock() failed");
        return;
    }
    const auto [x, y] = widget->position();
    const auto [width, height] = widget->size();
    WindowClassRegistry::instance().register_class("gui_wnd_class", &GuiWindow::window_proc);
    if (hwnd && gui_windows_map().erase(hwnd))
        logFormat(QtCriticalMsg,
                  "Signpad lib: GuiWindow::create_window(): hWnd is still in map and will be overwritten!");
    hwnd = MsgLoop::createWindow("gui_wnd_class", this);
    if (hwnd) {
        if (gui_windows_map().find(hwnd)) {
            gui_windows_map().erase(hwnd);
            logFormat(
                QtCriticalMsg,
                "Signpad lib: GuiWindow::create_window(): hWnd was recycled before removed from gui_windows_map!");
        }
        gui_windows_map().insert(hwnd, shared_from_this());
    } else {
        logSignpad(2, "SignPad lib: GuiWindow: ERROR creating window. Last error: 0");
    }
    surface_state->window = hwnd;
    // A background that covers the window becomes its picture below (draw_background): a fresh
    // picture of that size is then not cleared only to be drawn over.
    if (!background_covers(width, height)) {
        std::lock_guard<std::mutex> guard(surface_state->mutex);
        // At least one pixel each way: a QImage of size 0 is null and cannot be painted on.
        surface_state->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
        surface_state->image.fill(Qt::white);
    }
    // The widget that shows the window lives on the Qt GUI thread, as a child of the parent.
    const std::shared_ptr<SurfaceState> state = surface_state;
    const WindowHandle parentHandle = parent;
    // Plain copies, because lambdas cannot capture structured bindings before C++20.
    const int px = x, py = y, pw = width, ph = height;
    Platform::Desktop::runOnGui([state, parentHandle, px, py, pw, ph] {
        QWidget* parentWidget = parentHandle ? QWidget::find(parentHandle) : nullptr;
        auto* surface = new PadSurface(state, parentWidget);
        surface->setGeometry(px, py, pw, ph);
        surface->show();
        state->widget = surface;
    });
    // The background goes first, as it would cover the ink. When it fits the window exactly, this
    // call also gives the window its first picture.
    draw_background();
    draw_ink();
    calculate_wnd_position();
}

void GuiWindow::calculate_wnd_position()
{
    const std::shared_ptr<WidgetWindow> widget = wp_widget_window_.lock();
    if (!widget)
        return;
    int x, y;
    if (Platform::Desktop::haveGui() && hwnd) {
        // One word carries both coordinates, x in the upper 32 bits and y in the lower, so they
        // belong together. The casts restore the sign: 0xFFFFFFFF00000014 gives x -1 and y 20.
        const std::int64_t word = surface_state->screen_position;
        x = static_cast<std::int32_t>(word >> 32);
        y = static_cast<std::int32_t>(word & 0xFFFFFFFF);
    } else {
        std::tie(x, y) = widget->position();
    }
    widget->set_wnd_pos(x, y);
}

void GuiWindow::present()
{
    const std::shared_ptr<SurfaceState> state = surface_state;
    Platform::Desktop::postToGui([state] {
        if (state->widget)
            state->widget->update();
    });
}

void GuiWindow::draw_background()
{
    const std::shared_ptr<WidgetWindow> widget = wp_widget_window_.lock();
    if (!widget)
        return;
    const auto [width, height] = widget->size();
    QImage picture;
    if (background_covers(width, height)) {
        // Drawn over, it would leave nothing of what lay below: the window shows the
        // background's own pixels (shared, not copied; the first ink copies them), which
        // for a large picture saves clearing and filling megabytes page by page.
        picture = *background;
    } else {
        // Scaled outside the lock, which the GUI thread takes to paint the window: it waits for
        // no scaling. This thread alone draws the picture, so nothing drawn meanwhile is lost.
        {
            std::lock_guard<std::mutex> guard(surface_state->mutex);
            // The copy shares its pixels until the painter writes to it; QImage then detaches, and
            // the picture the GUI thread may be painting stays as it is.
            picture = surface_state->image;
        }
        QPainter painter(&picture);
        if (background)
            painter.drawImage(QRect(0, 0, width, height), *background);
        else
            logFormat(QtWarningMsg, "SignPad lib: GuiWindow: No image to draw background.");
    }
    {
        std::lock_guard<std::mutex> guard(surface_state->mutex);
        surface_state->image = std::move(picture);
    }
    present();
}

// Uses the same minimum of one pixel as create_window. A background of another size or format has
// to be drawn with a painter, scaled to the window.
bool GuiWindow::background_covers(int width, int height) const
{
    // Format_RGB32 has no transparency.
    return background && background->format() == QImage::Format_RGB32 &&
           background->size() == QSize(std::max(width, 1), std::max(height, 1));
}

void GuiWindow::draw_ink()
{
    const std::shared_ptr<WidgetWindow> widget = wp_widget_window_.lock();
    const std::shared_ptr<CaptureWidget> source = ink_source.lock();
    if (!widget || !source)
        return;
    // Takes just the points not yet drawn: with 40 drawn and 43 collected, the last 3.
    const auto points = source->ink_points.copy_from(static_cast<std::size_t>(drawn_count));
    if (points.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(surface_state->mutex);
        QPainter painter(&surface_state->image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(color.red, color.green, color.blue, 255), pen_width, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        // A single touch has no line to draw, so it becomes a short diagonal around the point:
        // with pen width 3, a touch at (20, 20) runs from (18.5, 18.5) to (21.5, 21.5).
        const double half = pen_width / 2;
        for (const auto& p : points) {
            if (p->state == 3)  // NOTOUCH
                continue;
            float qx, qy;
            // The points are in the signing window's terms; each window maps them to its own size,
            // so the same ink can appear in several.
            widget->map_point(*p, qx, qy, source->area, source->size(), source->rotated);
            // Tiny moves are skipped without changing the current position, so they add up: from x
            // 10, a move to 10.5 is dropped, but the next to 11 is drawn from 10. The last point
            // of a stroke is not held to this.
            if (p->state == 1 && std::hypot(qx - current_x, qy - current_y) < 0.99)
                continue;
            previous_x = current_x;
            previous_y = current_y;
            // Set for a stroke's first point too, which draws nothing itself but is where the next
            // line starts.
            current_x = qx;
            current_y = qy;
            if (p->state == 1 || p->state == 2)  // TOUCHMOVE, TOUCHLAST
                painter.drawLine(QPointF(previous_x, previous_y), QPointF(current_x, current_y));
            else if (p->state == 4)  // TOUCHSINGLE
                painter.drawLine(QPointF(qx - half, qy - half), QPointF(qx + half, qy + half));
        }
    }
    // Counts the skipped points as well; otherwise the next call would read some points twice.
    drawn_count += static_cast<int>(points.size());
    present();
}

MsgLoop::Result GuiWindow::window_proc(MsgLoop::WindowHandle window, unsigned message, MsgLoop::WParam wParam,
                                       MsgLoop::LParam lParam)
{
    // createWindow returns the handle before it is entered in the map, so a creation message finds
    // no object and would be answered with 0 below.
    if (message == MsgLoop::WM_NCCREATE)
        return 1;
    const std::shared_ptr<GuiWindow> self = gui_windows_map().find(window);
    if (!self)
        return 0;
    switch (message) {
        case PadSurface::WM_LBUTTONDOWN:
        case PadSurface::WM_LBUTTONUP:
        case PadSurface::WM_MOUSEMOVE:
            // The low 16 bits are x and the next 16 are y, both signed: 0xFFFB is -5, a position
            // left of or above the window.
            self->on_mouse(message, wParam, static_cast<std::int16_t>(lParam & 0xFFFF),
                           static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
            return 0;
        default:
            return 0;
    }
}

void GuiWindow::on_mouse(unsigned message, MsgLoop::WParam wParam, int x, int y)
{
    const std::shared_ptr<WidgetWindow> widget = wp_widget_window_.lock();
    if (!widget)
        return;
    if (mouse_input) {
        const std::shared_ptr<TabletManager> m = manager.lock();
        if (message == PadSurface::WM_LBUTTONDOWN) {
            // Refreshes the stored screen position at each press, as the window may have moved
            // since the last one.
            calculate_wnd_position();
            const auto [px, py] = widget->position();
            last_mouse_x = px + x;
            last_mouse_y = py + y;
            if (m)
                m->on_mouse_event(MessageMouseData({last_mouse_x, last_mouse_y}, MessageMouseData::PRESSED));
        } else if (message == PadSurface::WM_MOUSEMOVE) {
            if ((wParam & PadSurface::MK_LBUTTON) && widget->is_capture_window()) {
                const auto [px, py] = widget->position();
                // A move that stays on the pressed pixel is not reported. After a press at (50,
                // 60), a move to (50, 60) is ignored and one to (51, 60) is passed on; the far-off
                // value stored then lets later moves through, even back to (50, 60).
                if (px + x != last_mouse_x || py + y != last_mouse_y) {
                    if (m)
                        m->on_mouse_event(MessageMouseData({px + x, py + y}, MessageMouseData::MOVED));
                    last_mouse_x = last_mouse_y = -1000000;
                }
            }
        } else {
            const auto [px, py] = widget->position();
            if (m)
                m->on_mouse_event(MessageMouseData({px + x, py + y}, MessageMouseData::RELEASED));
        }
    } else if (!widget->is_capture_window()) {
        // Without mouse input, buttons are fed directly: press and release suffice for a click,
        // and moves are ignored.
        if (message == PadSurface::WM_LBUTTONDOWN)
            widget->check_buttons(static_cast<float>(x), static_cast<float>(y), TOUCHFIRST);
        else if (message == PadSurface::WM_LBUTTONUP)
            widget->check_buttons(static_cast<float>(x), static_cast<float>(y), TOUCHLAST);
    }
    if (message == PadSurface::WM_LBUTTONUP)
        last_mouse_x = last_mouse_y = -1000000;
}

}  // namespace SignPad
}  // namespace TORVEX
