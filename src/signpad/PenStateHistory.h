#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

enum TouchState { TOUCHFIRST = 0, TOUCHMOVE = 1, TOUCHLAST = 2, NOTOUCH = 3, TOUCHSINGLE = 4 };

// The pressures of the last three pen samples; classifies the middle one as the first, a
// middle, the last or a lone point of a stroke (a sample touches when its pressure is not 0).
class PenStateHistory {
public:
    void clear();
    void push(std::uint32_t pressure);
    // With join false every point stands alone: TOUCHMOVE becomes TOUCHFIRST and TOUCHLAST
    // becomes TOUCHSINGLE.
    TouchState classify(bool join) const;

private:
    std::uint32_t oldest = 0;
    std::uint32_t middle = 0;
    std::uint32_t newest = 0;
};

}  // namespace SignPad
}  // namespace TORVEX
