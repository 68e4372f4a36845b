/*
 * Holds one signing and one render window description; the first one set stays, and later calls
 * only log a warning.
 */
#include "signpad/gui/Widgets.h"

#include <QtGlobal>

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

void Widgets::set_capture_window(const std::shared_ptr<WCaptureWindow>& window)
{
    if (capture_window) {
        logFormat(QtWarningMsg, "Can not add capture_window widget. Widget has been already defined!");
        return;
    }
    // Passing null leaves the slot empty, so a later call can still fill it.
    capture_window = window;
}

void Widgets::set_render_window(const std::shared_ptr<WRenderWindow>& window)
{
    if (render_window) {
        logFormat(QtWarningMsg, "Can not add render_window widget. Widget has been already defined!");
        return;
    }
    render_window = window;
}

}  // namespace SignPad
}  // namespace TORVEX
