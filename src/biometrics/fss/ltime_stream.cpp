/*
 * Converts a time value to and from a varint followed by a two-byte offset, and prints both.
 */
#include "biometrics/fss/ltime_stream.h"

#include <ostream>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/varint.h"

namespace florentis {
namespace signature {

std::unique_ptr<stream> ltime_stream::create(std::uint32_t id)
{
    return std::make_unique<ltime_stream>(id);
}

int ltime_stream::encode(byte_queue& out) const
{
    write_varint(out, m_localtime);
    // A negative offset travels as its two's complement: -60 becomes 0xFFC4, stored as C4 FF, and
    // the cast in decode turns it back into -60.
    out.put_u16le(static_cast<std::uint16_t>(m_offset));
    return 0;
}

int ltime_stream::decode(byte_queue& in)
{
    // Exactly two bytes must follow the varint, so the 16-bit read below cannot fail and surplus
    // input is rejected.
    if (!read_varint(in, m_localtime) || in.count() != 2)
        return 1;
    std::uint16_t offset = 0;
    in.get_u16le(offset);
    m_offset = static_cast<std::int16_t>(offset);
    return 0;
}

void ltime_stream::dump(std::ostream& out) const
{
    const auto flags = out.flags();
    out << std::hex << "localtime=0x" << static_cast<std::uint32_t>(m_localtime >> 32)
        << static_cast<std::uint32_t>(m_localtime) << " offset=" << m_offset << '\n';
    out.flags(flags);
}

}  // namespace signature
}  // namespace florentis
