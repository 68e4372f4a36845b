/*
 * Replays pen samples as mouse presses, moves and releases. Each sample shifts the two stored
 * positions and enters the pressure history, whose verdict then applies to the older position.
 */
#include "signpad/remote/PenConverter.h"

#include "signpad/MessageDriverPenData.h"
#include "signpad/MouseSimulator.h"
#include "signpad/WinMouseSimulator.h"

namespace TORVEX {
namespace SignPad {

PenConverter::PenConverter(Point origin) : PenConverter(origin, std::make_shared<WinMouseSimulator>()) {}

PenConverter::PenConverter(Point origin, std::shared_ptr<MouseSimulator> simulator)
    : mouse_simulator(std::move(simulator)), origin(origin)
{
}

void PenConverter::set_mouse_simulator(const std::shared_ptr<MouseSimulator>& simulator)
{
    if (!simulator)
        return;  // the converter always has a simulator
    std::lock_guard<std::mutex> guard(mutex);
    mouse_simulator = simulator;
}

// Positions and history are changed outside the lock, so calls must not overlap. With origin
// (1920, 0) and previous point (10, 20) the mouse acts at (1930, 20).
void PenConverter::on_pen_data(const MessageDriverPenData& message)
{
    previous = current;
    current = {message.point.x, message.point.y};
    history.push(static_cast<std::uint32_t>(message.point.pressure));
    if (!message.point.state)
        return;
    // The history's middle sample is the previous point.
    simulate({origin.first + previous.first, origin.second + previous.second}, history.classify(true));
}

void PenConverter::simulate(Point point, TouchState action)
{
    // Keeps the simulator from being replaced between the press and release of a single touch.
    std::lock_guard<std::mutex> guard(mutex);
    switch (action) {
        case TOUCHFIRST:
            mouse_simulator->pen_down(point);
            break;
        case TOUCHMOVE:
        // Without contact the cursor still follows the pen.
        case NOTOUCH:
            mouse_simulator->pen_move(point);
            break;
        case TOUCHLAST:
            mouse_simulator->pen_up(point);
            break;
        case TOUCHSINGLE:
            mouse_simulator->pen_down(point);
            mouse_simulator->pen_up(point);
            break;
        default:
            break;
    }
}

}  // namespace SignPad
}  // namespace TORVEX
