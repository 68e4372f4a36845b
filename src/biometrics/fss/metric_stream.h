#pragma once

#include "biometrics/fss/u32_arr_stream.h"

namespace florentis {
namespace signature {

// One axis of the digitizer or of time: min, max, resolution, unit and origin, as varints.
// The setters keep min and origin at 0; writers that need other values set them through
// set_value.
class metric_stream : public u32_arr_stream {
public:
    enum slot : std::uint32_t { min_slot = 0, max_slot, res_slot, unit_slot, origin_slot, slot_count };

    explicit metric_stream(std::uint32_t id) : u32_arr_stream(id, varints, slot_count) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    void dump(std::ostream& out) const override;

    std::uint32_t min() const { return value(min_slot); }
    std::uint32_t max() const { return value(max_slot); }
    std::uint32_t res() const { return value(res_slot); }
    std::uint32_t unit() const { return value(unit_slot); }
    std::uint32_t origin() const { return value(origin_slot); }
    void set_min(std::uint32_t) { set_value(min_slot, 0); }
    void set_max(std::uint32_t v) { set_value(max_slot, v); }
    void set_res(std::uint32_t v) { set_value(res_slot, v); }
    void set_unit(std::uint32_t v) { set_value(unit_slot, v); }
    void set_origin(std::uint32_t v) { set_value(origin_slot, v); }
    void set_all(std::uint32_t min, std::uint32_t max, std::uint32_t res, std::uint32_t unit, std::uint32_t origin);
};

}  // namespace signature
}  // namespace florentis
