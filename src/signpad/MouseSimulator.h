#pragma once

#include <cstdint>
#include <utility>

#include "platform/desktop/Desktop.h"

namespace TORVEX {
namespace SignPad {

// Makes windows react to a pen as if the mouse had been used. Points are screen pixels.
// Called from one thread at a time.
class MouseSimulator {
public:
    using Point = std::pair<float, float>;
    // 0 the pad library's simulators, 1 custom, 2 disabled.
    explicit MouseSimulator(std::int32_t kind) : kind(kind) {}
    virtual ~MouseSimulator() = default;

    virtual void pen_down(Point point) = 0;
    virtual void pen_up(Point point) = 0;
    virtual void pen_move(Point point) = 0;

    const std::int32_t kind;

    // The coordinates of a mouse message: y in the high word, x in the low word.
    static std::intptr_t pack_point(int x, int y)
    {
        return static_cast<std::intptr_t>(((static_cast<std::uint32_t>(y) & 0xFFFF) << 16) |
                                          (static_cast<std::uint32_t>(x) & 0xFFFF));
    }
    // Posts a message with the screen point (x, y) made relative to the window's top-left corner.
    static void post_relative(Platform::Desktop::NativeWindow window, unsigned message, std::uintptr_t wParam, int x,
                              int y)
    {
        Platform::Desktop::Rect rect;
        if (Platform::Desktop::windowRect(window, rect))
            Platform::Desktop::postMessage(window, message, wParam, pack_point(x - rect.x, y - rect.y));
    }
};

}  // namespace SignPad
}  // namespace TORVEX
