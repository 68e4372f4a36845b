/*
 * Packs the stroke index and pen-down flag of a point into one number, unpacks it again, and
 * spreads a set of strokes over five arrays. A point takes the same index in all five, so the
 * arrays describe it only together and must keep equal lengths and order.
 */
#include "biometrics/fss/stroke_stream.h"

#include <iomanip>
#include <ostream>

namespace florentis {
namespace signature {

std::unique_ptr<stream> stroke_stream::create(std::uint32_t)
{
    return std::make_unique<stroke_stream>();
}

bool stroke_stream::get_item(std::uint32_t i, std::uint32_t& value) const
{
    const std::uint32_t item = this->value(i);
    // Item 11 is stroke 5 with the pen down: 11 >> 1 is 5 and bit 0 is 1.
    value = item >> 1;
    return (item & 1) != 0;
}

void stroke_stream::fill_from_points(const FssStrokes& strokes, u32_arr_stream& x, u32_arr_stream& y,
                                     u32_arr_stream& pressure, u32_arr_stream& time)
{
    std::size_t total = 0;
    for (const FssStroke& stroke : strokes)
        total += stroke.size();
    const auto n = static_cast<std::uint32_t>(total);
    // All five are sized before the loop below writes by index. The cast gives the braced list a
    // single element type.
    for (u32_arr_stream* s : {static_cast<u32_arr_stream*>(this), &x, &y, &pressure, &time})
        s->resize(n);
    std::uint32_t i = 0;
    for (const FssStroke& stroke : strokes) {
        for (const FssPoint& p : stroke) {
            set_item(i, p.pen_down, static_cast<std::uint32_t>(p.stroke_index));
            x.set_value(i, p.x);
            y.set_value(i, p.y);
            pressure.set_value(i, static_cast<std::uint32_t>(p.pressure));
            time.set_value(i, p.time);
            ++i;
        }
    }
}

void stroke_stream::dump(std::ostream& out) const
{
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::dec << "encode=" << encoding() << " num=" << num() << '\n';
    for (std::uint32_t i = 0; i < num(); ++i) {
        std::uint32_t v = 0;
        const bool flag = get_item(i, v);
        out << "  0x" << std::hex << std::setw(8) << v << ' ' << std::dec << (flag ? 1 : 0) << '\n';
    }
    out.fill(fill);
    out.flags(flags);
}

}  // namespace signature
}  // namespace florentis
