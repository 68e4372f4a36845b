#pragma once

#include <memory>

#include "signpad/MouseSimulator.h"

namespace TORVEX {
namespace SignPad {

// The pen display's mouse simulator: a stroke that starts on a mirrored web-engine pop-up goes
// to the pop-up as mouse input (WinMouseSimulator), every other stroke to the display window as
// simulated mouse events (press, release, move at the pen's screen position). The route chosen
// at pen-down holds until pen-up.
//
// The pad library calls the pen operations on its own thread, while the display window and the
// pop-ups live in the GUI thread and may go at any time: each operation is handed to the GUI
// thread in order and decides there.
class CustomMouseSimulator : public MouseSimulator {
public:
    CustomMouseSimulator();
    ~CustomMouseSimulator() override;

    void pen_down(Point point) override;
    void pen_up(Point point) override;
    void pen_move(Point point) override;

private:
    // What the GUI-thread work shares; outlives the simulator while work is queued.
    struct Route;
    std::shared_ptr<Route> route;
};

}  // namespace SignPad
}  // namespace TORVEX
