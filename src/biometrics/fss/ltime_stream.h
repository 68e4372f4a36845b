/*
 * Holds a 64-bit time and a signed offset under an id chosen by the caller, filled either by set
 * or by decode.
 */
#pragma once

#include "biometrics/fss/stream.h"

namespace florentis {
namespace signature {

// A capture time: varint seconds and a 16-bit little-endian offset.
class ltime_stream : public stream {
public:
    explicit ltime_stream(std::uint32_t id) : stream(id) {}
    static std::unique_ptr<stream> create(std::uint32_t id);

    int decode(byte_queue& in) override;
    int encode(byte_queue& out) const override;
    void dump(std::ostream& out) const override;

    std::uint64_t localtime() const { return m_localtime; }
    std::int16_t offset() const { return m_offset; }
    void set(std::uint32_t low, std::uint32_t high, std::int16_t offset)
    {
        // High is widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1
        // and low 2 give 0x100000002.
        m_localtime = (static_cast<std::uint64_t>(high) << 32) | low;
        m_offset = offset;
    }

private:
    std::uint64_t m_localtime = 0;
    std::int16_t m_offset = 0;
};

}  // namespace signature
}  // namespace florentis
