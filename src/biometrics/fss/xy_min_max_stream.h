#pragma once

#include "biometrics/fss/u32_arr_stream.h"

namespace florentis {
namespace signature {

// The drawing area at id 20: xmin, xmax, ymin, ymax as varints. The setters keep xmin and
// ymin at 0.
class xy_min_max_stream : public u32_arr_stream {
public:
    static constexpr std::uint32_t stream_id = 20;
    enum slot : std::uint32_t { xmin_slot = 0, xmax_slot, ymin_slot, ymax_slot, slot_count };

    xy_min_max_stream() : u32_arr_stream(stream_id, varints, slot_count) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    void dump(std::ostream& out) const override;

    std::uint32_t xmin() const { return value(xmin_slot); }
    std::uint32_t xmax() const { return value(xmax_slot); }
    std::uint32_t ymin() const { return value(ymin_slot); }
    std::uint32_t ymax() const { return value(ymax_slot); }
    void set_xmin(std::uint32_t) { set_value(xmin_slot, 0); }
    void set_xmax(std::uint32_t v) { set_value(xmax_slot, v); }
    void set_ymin(std::uint32_t) { set_value(ymin_slot, 0); }
    void set_ymax(std::uint32_t v) { set_value(ymax_slot, v); }
    void set_all(std::uint32_t xmin, std::uint32_t xmax, std::uint32_t ymin, std::uint32_t ymax);
};

}  // namespace signature
}  // namespace florentis
