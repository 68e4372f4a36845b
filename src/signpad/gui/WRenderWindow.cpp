/*
 * Collects the buttons, the labels and the single render area of the mirror window on the PC
 * screen, with the same index and -1 results as WCaptureWindow.
 */
#include "signpad/gui/WRenderWindow.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

WRenderWindow::WRenderWindow(WindowHandle parent, const WindowRect& rect, const std::string& render_image,
                             int images_base64)
    : Widget(RENDERWINDOW), parent(parent), rect(rect), images_base64(images_base64), render_image(render_image)
{
    // Only a warning: the object is still built and keeps parent 0, so code that uses parent must
    // expect that value.
    if (parent == 0)
        logSignpad(2, "WRenderWindow::WRenderWindow: Handle to parent window should not be NULL!");
}

int WRenderWindow::add_button(const RelativeRect& position, int id)
{
    // The id is what a click reports; the returned index is only the place in this list.
    buttons.push_back(std::make_shared<WButton>(position, id));
    return static_cast<int>(buttons.size()) - 1;
}

int WRenderWindow::add_label(const std::string& text, const RelativeRect& position, int image_type, int font_size,
                             const std::string& font_name, int font_style, const Color& color)
{
    // Labels are numbered apart from buttons, so both kinds start at index 0.
    labels.push_back(std::make_shared<WLabel>(utf8_to_wide(text), position, font_size, utf8_to_wide(font_name),
                                              font_style, color, image_type));
    return static_cast<int>(labels.size()) - 1;
}

int WRenderWindow::add_render_area(const RelativeRect& position, const Color& color, double pen_width)
{
    // A filled pointer marks the area as taken, and no method here resets it.
    if (render_area) {
        logFormat(QtWarningMsg, "Can not add widget render_area to render_window. Widget has been already defined!");
        return -1;
    }
    render_area = std::make_shared<WRenderArea>(position, color, pen_width);
    return 0;
}

}  // namespace SignPad
}  // namespace TORVEX
