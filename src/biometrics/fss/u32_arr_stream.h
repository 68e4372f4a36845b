#pragma once

#include <cstdint>
#include <vector>

#include "biometrics/fss/stream.h"

namespace florentis {

// An array of 32-bit values: a varint encoding, then by encoding 0 a varint count and
// 32-bit little-endian values, 1 a varint count and varint values, 2 the bit-packed form.
class u32_arr_stream : public stream {
public:
    enum encoding_kind : std::uint32_t { fixed_width = 0, varints = 1, bit_packed = 2 };

    u32_arr_stream(std::uint32_t id, std::uint32_t encoding = bit_packed, std::uint32_t num = 0);
    static std::unique_ptr<stream> create(std::uint32_t id);

    // Counts are checked against the bytes left before anything is allocated.
    int decode(byte_queue& in) override;
    // Any encoding other than 0, 1 or 2 gives 1.
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    std::uint32_t encoding() const { return m_encoding; }
    void set_encoding(std::uint32_t encoding) { m_encoding = encoding; }
    std::uint32_t num() const { return static_cast<std::uint32_t>(m_values.size()); }
    void resize(std::uint32_t num) { m_values.resize(num); }
    // Value i; 0 (get) or nothing (set) for an index past the end.
    std::uint32_t value(std::uint32_t i) const { return i < m_values.size() ? m_values[i] : 0; }
    void set_value(std::uint32_t i, std::uint32_t value)
    {
        if (i < m_values.size())
            m_values[i] = value;
    }
    const std::vector<std::uint32_t>& values() const { return m_values; }

protected:
    std::uint32_t m_encoding;
    std::vector<std::uint32_t> m_values;
};

}  // namespace florentis
