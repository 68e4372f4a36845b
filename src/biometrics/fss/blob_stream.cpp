/*
 * Stores a byte block as its length followed by the bytes, and reads it back from a byte_queue.
 */
#include "biometrics/fss/blob_stream.h"

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/hex_dump.h"
#include "biometrics/fss/varint.h"

namespace florentis {

std::unique_ptr<stream> blob_stream::create(std::uint32_t)
{
    return std::make_unique<blob_stream>(factory_id);
}

int blob_stream::encode(byte_queue& out) const
{
    write_varint(out, m_bytes.size());
    out.put(m_bytes);
    return 0;
}

int blob_stream::decode(byte_queue& in)
{
    std::uint32_t length = 0;
    // The length must match what is left exactly, so both short and surplus input fail. Testing
    // before the resize also bounds the allocation by the bytes really held and leaves m_bytes
    // unchanged on failure.
    if (!read_varint32(in, length) || length != in.count())
        return 1;
    m_bytes.resize(length);
    in.get(m_bytes.data(), length);
    return 0;
}

void blob_stream::dump(std::ostream& out) const
{
    hex_dump(out, m_bytes.data(), m_bytes.size());
}

}  // namespace florentis
