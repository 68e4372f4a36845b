#pragma once

#include <string>
#include <utility>

#include "signpad/ImageConverter.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// Paints text onto image with its top-left corner at a position given in fractions of the
// image (outside 0..1 is logged and painted anyway, clipped). Style: 0 regular, 1 bold,
// 2 italic, 3 bold italic, 4 underline; an unknown family falls back to sans-serif. Text is
// drawn one bit per pixel (no smoothing), as pads show it.
void draw_label(const Bitmap& image, const std::u16string& text, unsigned font_size, const std::u16string& font_family,
                std::pair<double, double> position, const Color& color, int style);

}  // namespace SignPad
}  // namespace TORVEX
