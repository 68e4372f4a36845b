#pragma once

#include <memory>
#include <string>
#include <vector>

#include "signpad/gui/WButton.h"
#include "signpad/gui/WLabel.h"
#include "signpad/gui/WRenderArea.h"

namespace TORVEX {
namespace SignPad {

// The mirror of the signing window on the PC screen, a child of `parent` (which should not
// be null). render_image is Base64 data when images_base64 is non-zero, else a file path.
class WRenderWindow : public Widget {
public:
    WRenderWindow(WindowHandle parent, const WindowRect& rect, const std::string& render_image, int images_base64);

    int add_button(const RelativeRect& position, int id);
    int add_label(const std::string& text, const RelativeRect& position, int image_type, int font_size,
                  const std::string& font_name, int font_style, const Color& color);
    // 0 when stored; -1 (logged) when the window has a render area already.
    int add_render_area(const RelativeRect& position, const Color& color, double pen_width);

    std::shared_ptr<WRenderArea> get_render_area() const { return render_area; }
    std::vector<std::shared_ptr<WButton>> get_buttons() const { return buttons; }
    std::vector<std::shared_ptr<WLabel>> get_labels() const { return labels; }

    WindowHandle parent;
    WindowRect rect;
    int images_base64;
    std::string render_image;

private:
    std::shared_ptr<WRenderArea> render_area;
    std::vector<std::shared_ptr<WButton>> buttons;
    std::vector<std::shared_ptr<WLabel>> labels;
};

}  // namespace SignPad
}  // namespace TORVEX
