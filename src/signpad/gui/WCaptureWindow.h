#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "signpad/gui/WButton.h"
#include "signpad/gui/WLabel.h"
#include "signpad/gui/WSigningArea.h"

namespace TORVEX {
namespace SignPad {

// The signing window: on the pad's display, or a child of `parent` on a pen display or the
// PC screen. The three images (idle, sign, after sign) are Base64 data when images_base64 is
// non-zero, else file paths.
class WCaptureWindow : public Widget {
public:
    WCaptureWindow(WindowHandle parent, const WindowRect& rect, const std::string& idle_image,
                   const std::string& sign_image, const std::string& after_sign_image, int images_base64);

    int add_button(const RelativeRect& position, int id);
    int add_label(const std::string& text, const RelativeRect& position, int image_type, int font_size,
                  const std::string& font_name, int font_style, const Color& color);
    // 0 when stored; -1 (logged) when the window has a signing area already.
    int add_signing_area(const RelativeRect& position, const Color& color, double pen_width, int timeout_ms);

    std::shared_ptr<WSigningArea> get_signing_area() const { return signing_area; }
    std::vector<std::shared_ptr<WButton>> get_buttons() const { return buttons; }
    std::vector<std::shared_ptr<WLabel>> get_labels() const { return labels; }

    WindowHandle parent;
    WindowRect rect;
    // The size of the picture the window shows, where the window shows it scaled down (a
    // background larger than its screen): the signature is drawn as if written on a window of
    // that size. {0, 0}: the window's own size.
    std::pair<int, int> picture_size{0, 0};
    int images_base64;
    std::string idle_image;
    std::string sign_image;
    std::string after_sign_image;

private:
    std::shared_ptr<WSigningArea> signing_area;
    std::vector<std::shared_ptr<WButton>> buttons;
    std::vector<std::shared_ptr<WLabel>> labels;
};

}  // namespace SignPad
}  // namespace TORVEX
