/*
 * Makes a drawing-area stream, stores its bounds and prints them as one line of text.
 */
#include "biometrics/fss/xy_min_max_stream.h"

#include <iomanip>
#include <ostream>

namespace florentis {
namespace signature {

std::unique_ptr<stream> xy_min_max_stream::create(std::uint32_t)
{
    return std::make_unique<xy_min_max_stream>();
}

void xy_min_max_stream::set_all(std::uint32_t, std::uint32_t xmax, std::uint32_t, std::uint32_t ymax)
{
    set_value(xmin_slot, 0);
    set_value(xmax_slot, xmax);
    set_value(ymin_slot, 0);
    set_value(ymax_slot, ymax);
}

void xy_min_max_stream::dump(std::ostream& out) const
{
    // The named accessors need all four slots; a shorter array is printed by the base class.
    if (num() < slot_count)
        return u32_arr_stream::dump(out);
    // std::dec would otherwise stay set on the caller's stream; setw lapses after each value.
    const auto flags = out.flags();
    out << std::dec << "xmin:" << std::setw(8) << xmin() << " xmax:" << std::setw(8) << xmax()
        << " ymin:" << std::setw(8) << ymin() << " ymax:" << std::setw(8) << ymax() << '\n';
    out.flags(flags);
}

}  // namespace signature
}  // namespace florentis
