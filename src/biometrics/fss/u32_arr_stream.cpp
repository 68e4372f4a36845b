/*
 * Turns an array of 32-bit values into bytes and back in one of three layouts, named by an
 * encoding number that leads the payload. Encoding goes by the number the object holds, while
 * decoding takes it from the input and keeps it, so encoding again after a decode uses the same
 * layout.
 */
#include "biometrics/fss/u32_arr_stream.h"

#include <iomanip>
#include <ostream>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/packed_array.h"
#include "biometrics/fss/varint.h"

namespace florentis {

u32_arr_stream::u32_arr_stream(std::uint32_t id, std::uint32_t encoding, std::uint32_t num)
    : stream(id), m_encoding(encoding), m_values(num)
{
}

std::unique_ptr<stream> u32_arr_stream::create(std::uint32_t id)
{
    return std::make_unique<u32_arr_stream>(id);
}

int u32_arr_stream::encode(byte_queue& out) const
{
    switch (m_encoding) {
        case fixed_width:
            write_varint32(out, m_encoding);
            write_varint(out, m_values.size());
            for (std::uint32_t v : m_values)
                out.put_u32le(v);
            return 0;
        case varints:
            write_varint32(out, m_encoding);
            write_varint(out, m_values.size());
            for (std::uint32_t v : m_values)
                write_varint32(out, v);
            return 0;
        case bit_packed:
            write_varint32(out, m_encoding);
            pack_u32_array(m_values.data(), m_values.size(), out);
            return 0;
        default:
            // Nothing has been written to out by now, so a refused encoding leaves the queue as it
            // was.
            return 1;
    }
}

int u32_arr_stream::decode(byte_queue& in)
{
    if (!read_varint32(in, m_encoding))
        return 1;
    std::uint32_t count = 0;
    switch (m_encoding) {
        case fixed_width:
            // The values must fill the rest of the queue exactly. The product is taken in 64 bits
            // because 4 * 0x40000000 would wrap to 0 in 32 bits and match an empty queue.
            if (!read_varint32(in, count) || 4 * static_cast<std::uint64_t>(count) != in.count())
                return 1;
            m_values.resize(count);
            for (std::uint32_t& v : m_values)
                in.get_u32le(v);
            return 0;
        case varints:
            // Every varint takes at least one byte.
            if (!read_varint32(in, count) || count > in.count())
                return 1;
            m_values.resize(count);
            // A varint cut short fails here with m_values already resized and its earlier elements
            // overwritten.
            for (std::uint32_t& v : m_values)
                if (!read_varint32(in, v))
                    return 1;
            return 0;
        case bit_packed:
            return unpack_u32_array(in, m_values);
        default:
            return 1;
    }
}

void u32_arr_stream::dump(std::ostream& out) const
{
    // Hex and the zero fill would stay set on the caller's stream, so both are saved and put back.
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::dec << "encode=" << m_encoding << " num=" << m_values.size() << '\n' << std::hex;
    for (std::uint32_t v : m_values)
        out << "  0x" << std::setw(8) << v << '\n';
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
