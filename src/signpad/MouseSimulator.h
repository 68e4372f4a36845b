#pragma once

#include <cstdint>
#include <utility>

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
};

}  // namespace SignPad
}  // namespace TORVEX
