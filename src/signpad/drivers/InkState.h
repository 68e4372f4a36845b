#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// Where the pen of an STU pad is in its stroke, from the pad's raw reports. A pen counts as
// pressing when it is ready and its pressure reaches the threshold of the current state: the
// higher pen-down threshold while up (or just lifted), the lower pen-up threshold while
// down, so that a pressure wobbling around one value does not break a stroke.
struct InkState {
    enum State : std::uint8_t { Up = 1, Down = 2, First = 3, Inking = 4, Last = 5 };

    std::uint16_t pen_down_threshold = 21;
    std::uint16_t pen_up_threshold = 17;
    std::uint8_t state = Up;

    bool is_pressing(std::uint8_t ready, std::uint16_t pressure) const
    {
        const std::uint16_t threshold = (state == Up || state == Last) ? pen_down_threshold : pen_up_threshold;
        return ready != 0 && pressure >= threshold;
    }

    // Moves on by one report.
    void update(std::uint8_t ready, std::uint16_t pressure)
    {
        if (is_pressing(ready, pressure))
            state = state == Up ? Down : (state == Down ? First : Inking);
        else
            state = (state == First || state == Inking) ? Last : Up;
    }
};

}  // namespace SignPad
}  // namespace TORVEX
