#pragma once

#include <QtGui/qwindowdefs.h>

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// Native window handle of a parent window (a Qt WId; 0 for none).
using WindowHandle = WId;

// A rectangle in fractions (0..1) of the window that holds the widget; (x, y) is the top left.
struct RelativeRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A window rectangle in pixels.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// An opaque colour.
struct Color {
    std::uint8_t red = 0, green = 0, blue = 0;
};

// A colour with its opacity (255 opaque).
struct ArgbColor {
    std::uint8_t alpha = 255, red = 0, green = 0, blue = 0;
};

// Base of the widget descriptions with which a caller describes the pad windows.
class Widget {
public:
    enum Type { BUTTON = 0, RENDERWINDOW = 1, RENDERAREA = 2, CAPTUREWINDOW = 3, SIGNINGAREA = 4, LABEL = 5 };

    explicit Widget(int type) : type(type) {}
    virtual ~Widget() = default;

    int type;
};

}  // namespace SignPad
}  // namespace TORVEX
