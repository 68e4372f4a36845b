/*
 * Creates metric streams, fills their five slots in one call and prints them as one labelled line
 * of decimal numbers.
 */
#include "biometrics/fss/metric_stream.h"

#include <iomanip>
#include <ostream>

namespace florentis {
namespace signature {

std::unique_ptr<stream> metric_stream::create(std::uint32_t id)
{
    return std::make_unique<metric_stream>(id);
}

void metric_stream::set_all(std::uint32_t, std::uint32_t max, std::uint32_t res, std::uint32_t unit, std::uint32_t)
{
    set_value(min_slot, 0);
    set_value(max_slot, max);
    set_value(res_slot, res);
    set_value(unit_slot, unit);
    set_value(origin_slot, 0);
}

void metric_stream::dump(std::ostream& out) const
{
    // The labels below need all five slots, so a stream with fewer values is printed by the base
    // class.
    if (num() < slot_count)
        return u32_arr_stream::dump(out);
    // std::dec outlasts the call, so the caller's flags are saved and put back.
    const auto flags = out.flags();
    out << std::dec << "min:" << std::setw(8) << min() << " max:" << std::setw(8) << max() << " res:" << std::setw(8)
        << res() << " unit:" << std::setw(8) << unit() << " origin:" << std::setw(8) << origin() << '\n';
    out.flags(flags);
}

}  // namespace signature
}  // namespace florentis
