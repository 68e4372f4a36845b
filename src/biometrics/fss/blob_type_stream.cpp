/*
 * Puts a type in front of the blob_stream format and hands the rest to the base class, except for
 * type 0, which has no payload.
 */
#include "biometrics/fss/blob_type_stream.h"

#include <ostream>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/hex_dump.h"
#include "biometrics/fss/varint.h"

namespace florentis {

std::unique_ptr<stream> blob_type_stream::create(std::uint32_t id)
{
    return std::make_unique<blob_type_stream>(id);
}

int blob_type_stream::encode(byte_queue& out) const
{
    write_varint32(out, m_type);
    // With type 0 neither a length nor bytes are written, even if m_bytes holds some.
    return m_type != 0 ? blob_stream::encode(out) : 0;
}

int blob_type_stream::decode(byte_queue& in)
{
    if (!read_varint32(in, m_type))
        return 1;
    if (m_type == 0) {
        // Clears what an earlier decode or set_bytes left, so that type 0 does not appear with an
        // old payload.
        m_bytes.clear();
        return 0;
    }
    return blob_stream::decode(in);
}

void blob_type_stream::dump(std::ostream& out) const
{
    out << "type=" << std::dec << m_type << '\n';
    hex_dump(out, m_bytes.data(), m_bytes.size());
}

}  // namespace florentis
