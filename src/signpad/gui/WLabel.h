#pragma once

#include <string>

#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// A text painted into the background image of type image_type; only x and y of the position
// (the text's top-left corner) are used. Font style: 0 regular, 1 bold, 2 italic, 3 bold
// italic, 4 underline.
class WLabel : public Widget {
public:
    WLabel(const std::u16string& text, const RelativeRect& position, int font_size, const std::u16string& font_name,
           int font_style, const Color& color, int image_type)
        : Widget(LABEL),
          text(text),
          position(position),
          font_size(font_size),
          font_name(font_name),
          font_style(font_style),
          color(color),
          image_type(image_type)
    {
    }

    std::u16string text;
    RelativeRect position;
    int font_size;
    std::u16string font_name;
    int font_style;
    Color color;
    int image_type;
};

}  // namespace SignPad
}  // namespace TORVEX
