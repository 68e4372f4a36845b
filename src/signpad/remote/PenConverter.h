#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "signpad/PenStateHistory.h"

namespace TORVEX {
namespace SignPad {

class MessageDriverPenData;
class MouseSimulator;

// Turns the pen samples of a local pen display into mouse actions on the desktop, so the pen
// works as a mouse for the windows shown there. The action of a sample is known only once
// the next sample has come, so the mouse follows the pen one sample behind; points are moved
// by the pen display's origin on the virtual screen.
class PenConverter {
public:
    using Point = std::pair<float, float>;

    // Uses the pad library's own mouse simulator until another one is set.
    explicit PenConverter(Point origin);
    PenConverter(Point origin, std::shared_ptr<MouseSimulator> simulator);

    void set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator);
    void on_pen_data(const MessageDriverPenData& message);
    void simulate(Point point, TouchState action);

private:
    std::shared_ptr<MouseSimulator> mouse_simulator;
    std::mutex mutex;
    const Point origin;
    PenStateHistory history;
    Point previous{0.0f, 0.0f};
    Point current{0.0f, 0.0f};
};

}  // namespace SignPad
}  // namespace TORVEX
