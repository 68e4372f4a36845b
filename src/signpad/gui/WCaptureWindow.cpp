/*
 * Collects what a caller says about the signing window before any window exists: buttons, labels
 * and at most one signing area. Nothing is drawn here; the getters hand the collected parts on.
 */
#include "signpad/gui/WCaptureWindow.h"

#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

WCaptureWindow::WCaptureWindow(WindowHandle parent, const WindowRect& rect, const std::string& idle_image,
                               const std::string& sign_image, const std::string& after_sign_image, int images_base64)
    : Widget(CAPTUREWINDOW),
      parent(parent),
      rect(rect),
      images_base64(images_base64),
      idle_image(idle_image),
      sign_image(sign_image),
      after_sign_image(after_sign_image)
{
}

int WCaptureWindow::add_button(const RelativeRect& position, int id)
{
    // No check for a repeated id: two buttons may share one.
    buttons.push_back(std::make_shared<WButton>(position, id));
    // The index in the list, in order of adding: 0 for the first button, 1 for the second.
    return static_cast<int>(buttons.size()) - 1;
}

int WCaptureWindow::add_label(const std::string& text, const RelativeRect& position, int image_type, int font_size,
                              const std::string& font_name, int font_style, const Color& color)
{
    // Text and font name arrive as UTF-8 and are converted once here, so WLabel holds only UTF-16.
    labels.push_back(std::make_shared<WLabel>(utf8_to_wide(text), position, font_size, utf8_to_wide(font_name),
                                              font_style, color, image_type));
    return static_cast<int>(labels.size()) - 1;
}

int WCaptureWindow::add_signing_area(const RelativeRect& position, const Color& color, double pen_width, int timeout_ms)
{
    // The first signing area stays; a second call changes nothing.
    if (signing_area) {
        logSignpad(1, "Can not add widget signing_area to capture_window.Widget has been already defined!");
        return -1;
    }
    signing_area = std::make_shared<WSigningArea>(position, color, pen_width, timeout_ms);
    return 0;
}

}  // namespace SignPad
}  // namespace TORVEX
