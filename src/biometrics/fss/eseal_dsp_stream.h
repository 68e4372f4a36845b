/*
 * Gives names and widths to five slots of a u32_arr_stream. The accessors hold no data of their
 * own: they pass a slot index to value or set_value, so storage stays with the base class.
 */
#pragma once

#include "biometrics/fss/u32_arr_stream.h"

namespace florentis {
namespace signature {

// Display parameters of an electronic seal at id 63, bit-packed; the 16-bit values take a
// 32-bit slot each.
class eseal_dsp_stream : public u32_arr_stream {
public:
    static constexpr std::uint32_t stream_id = 63;
    // The order decides which slot an accessor reaches, and slot_count, here 5, must stay last
    // because the constructor passes it as the number of slots.
    enum slot : std::uint32_t { h_scale = 0, v_scale, h_align, v_align, transparency_slot, slot_count };

    eseal_dsp_stream() : u32_arr_stream(stream_id, bit_packed, slot_count) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    void dump(std::ostream& out) const override;

    // Narrowing keeps the low 16 bits: a slot holding 0x12345 reads as 0x2345. The matching setter
    // takes 16 bits, so its values fit.
    std::uint16_t hScale() const { return static_cast<std::uint16_t>(value(h_scale)); }
    std::uint16_t vScale() const { return static_cast<std::uint16_t>(value(v_scale)); }
    std::uint32_t hAlign() const { return value(h_align); }
    std::uint32_t vAlign() const { return value(v_align); }
    std::uint16_t transparency() const { return static_cast<std::uint16_t>(value(transparency_slot)); }
    void set_hScale(std::uint16_t v) { set_value(h_scale, v); }
    void set_vScale(std::uint16_t v) { set_value(v_scale, v); }
    void set_hAlign(std::uint32_t v) { set_value(h_align, v); }
    void set_vAlign(std::uint32_t v) { set_value(v_align, v); }
    void set_transparency(std::uint16_t v) { set_value(transparency_slot, v); }
};

}  // namespace signature
}  // namespace florentis
