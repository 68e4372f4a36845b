/*
 * Each answer concerns the sample before the newest, so a caller pushes a pressure first and then
 * asks, always one sample behind the pen.
 */
#include "signpad/PenStateHistory.h"

namespace TORVEX {
namespace SignPad {

void PenStateHistory::clear()
{
    oldest = middle = newest = 0;
}

void PenStateHistory::push(std::uint32_t pressure)
{
    oldest = middle;
    middle = newest;
    newest = pressure;
}

TouchState PenStateHistory::classify(bool join) const
{
    TouchState state;
    // Pressures 0, 5, 0 give TOUCHSINGLE; 4, 5, 0 give TOUCHLAST.
    if (!middle)
        state = NOTOUCH;
    else if (oldest)
        state = newest ? TOUCHMOVE : TOUCHLAST;
    else
        state = newest ? TOUCHFIRST : TOUCHSINGLE;
    if (!join && state == TOUCHMOVE)
        return TOUCHFIRST;
    if (!join && state == TOUCHLAST)
        return TOUCHSINGLE;
    return state;
}

}  // namespace SignPad
}  // namespace TORVEX
