#pragma once

#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// The part of the render window where the ink of the signing area is mirrored.
class WRenderArea : public Widget {
public:
    WRenderArea(const RelativeRect& position, const Color& color, double pen_width)
        : Widget(RENDERAREA), position(position), color(color), pen_width(pen_width)
    {
    }

    RelativeRect position;
    Color color;
    double pen_width;
};

}  // namespace SignPad
}  // namespace TORVEX
