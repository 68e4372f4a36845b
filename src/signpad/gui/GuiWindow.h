#pragma once

#include <QImage>
#include <memory>

#include "platform/msgloop/MessageLoop.h"
#include "signpad/ImageConverter.h"
#include "signpad/gui/HwndObjectMap.h"
#include "signpad/gui/PadSurface.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

class CaptureWidget;
class ImageStorage;
class TabletManager;
class WidgetWindow;

// Shows a WidgetWindow on the PC: a window of the pad GUI thread whose picture (background
// image and ink) that thread draws into an image, shown by a Qt child widget of the parent
// window. Mouse input comes back as window messages to the pad GUI thread.
class GuiWindow : public std::enable_shared_from_this<GuiWindow> {
public:
    GuiWindow(const std::weak_ptr<WidgetWindow>& widget, const std::weak_ptr<TabletManager>& manager,
              const std::weak_ptr<CaptureWidget>& ink_source, WindowHandle parent,
              const std::shared_ptr<ImageStorage>& storage, int image_type, const Color& color, double pen_width,
              bool mouse_input);
    ~GuiWindow();

    // On the pad GUI thread: creates the window and its Qt widget and shows them.
    void create_window();
    void calculate_wnd_position();
    void draw_background();
    void draw_ink();
    // Forgets the window in the process-wide map (the widget is going away).
    void unregister();

    // A copy of what the window shows.
    QImage picture() const;
    Platform::MsgLoop::WindowHandle handle() const { return hwnd; }

    int drawn_count = 0;
    int image_type;
    Bitmap background;

private:
    static Platform::MsgLoop::Result window_proc(Platform::MsgLoop::WindowHandle window, unsigned message,
                                                 Platform::MsgLoop::WParam wParam, Platform::MsgLoop::LParam lParam);
    void on_mouse(unsigned message, Platform::MsgLoop::WParam wParam, int x, int y);
    void present();
    // Whether the background is the whole picture of a window of this size: as large and opaque.
    bool background_covers(int width, int height) const;

    WindowHandle parent;
    Platform::MsgLoop::WindowHandle hwnd = 0;
    std::weak_ptr<WidgetWindow> wp_widget_window_;
    std::weak_ptr<TabletManager> manager;
    std::weak_ptr<CaptureWidget> ink_source;
    std::shared_ptr<ImageStorage> storage;
    Color color;
    double pen_width;
    float previous_x = 0, previous_y = 0, current_x = 0, current_y = 0;
    bool mouse_input;
    int last_mouse_x = -1000000, last_mouse_y = -1000000;
    std::shared_ptr<SurfaceState> surface_state = std::make_shared<SurfaceState>();
};

// The pad windows by their handles (keeps each GuiWindow alive while its window exists).
HwndObjectMap<GuiWindow>& gui_windows_map();

}  // namespace SignPad
}  // namespace TORVEX
