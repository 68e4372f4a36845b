#pragma once

#include "signpad/MouseSimulator.h"

namespace TORVEX {
namespace SignPad {

// A mouse simulator whose pen does nothing. The display window hands it to the pad connection
// it opens for the pen, whose input it replays itself.
class DisabledMouseSimulator : public MouseSimulator {
public:
    // The simulator kind of a disabled simulator.
    static constexpr std::int32_t Kind = 2;

    DisabledMouseSimulator() : MouseSimulator(Kind) {}

    void pen_down(Point) override {}
    void pen_up(Point) override {}
    void pen_move(Point) override {}
};

}  // namespace SignPad
}  // namespace TORVEX
