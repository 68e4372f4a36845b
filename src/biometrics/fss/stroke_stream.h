#pragma once

#include "biometrics/fss/FssPoint.h"
#include "biometrics/fss/u32_arr_stream.h"

namespace florentis {
namespace signature {

// The pen-state track at id 3: one item per sample, (stroke index << 1) | pen-down flag,
// bit-packed.
class stroke_stream : public u32_arr_stream {
public:
    static constexpr std::uint32_t stream_id = 3;

    stroke_stream() : u32_arr_stream(stream_id, bit_packed, 0) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    void dump(std::ostream& out) const override;

    void set_item(std::uint32_t i, bool flag, std::uint32_t value) { set_value(i, (flag ? 1u : 0u) | value << 1); }
    // The flag of item i; value gets the item without it.
    bool get_item(std::uint32_t i, std::uint32_t& value) const;

    // Walks every point of every stroke with one running index: this stream gets the items,
    // x, y, pressure and time go to the four arrays, each resized to the number of points.
    void fill_from_points(const FssStrokes& strokes, u32_arr_stream& x, u32_arr_stream& y, u32_arr_stream& pressure,
                          u32_arr_stream& time);
};

}  // namespace signature
}  // namespace florentis
