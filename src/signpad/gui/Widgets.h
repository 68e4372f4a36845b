#pragma once

#include <memory>

#include "signpad/gui/WCaptureWindow.h"
#include "signpad/gui/WRenderWindow.h"

namespace TORVEX {
namespace SignPad {

// The two widget trees handed to a capture device; each can be set once.
class Widgets {
public:
    void set_capture_window(const std::shared_ptr<WCaptureWindow>& window);
    void set_render_window(const std::shared_ptr<WRenderWindow>& window);

    std::shared_ptr<WCaptureWindow> capture_window;
    std::shared_ptr<WRenderWindow> render_window;
};

}  // namespace SignPad
}  // namespace TORVEX
