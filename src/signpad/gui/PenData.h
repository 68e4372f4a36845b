#pragma once

namespace TORVEX {
namespace SignPad {

// One ink point: pixels of the capture window from its signing area's top-left corner, and
// the point's place in its stroke (a TouchState).
struct PenData {
    PenData(float x, float y, int state) : x(x), y(y), state(state) {}
    float x;
    float y;
    int state;
};

}  // namespace SignPad
}  // namespace TORVEX
