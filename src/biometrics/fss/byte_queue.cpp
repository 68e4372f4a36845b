/*
 * Keeps queued bytes in a deque of chunks, each with its own read and write offset. Writers fill
 * the last chunk and add another when it is full; readers advance through the first and release
 * spent ones. m_count mirrors the sum of write minus read over the chunks, so code that moves an
 * offset must adjust it too. Copying, hashing and writing a record walk the same unread ranges
 * without moving an offset.
 */
#include "biometrics/fss/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "biometrics/fss/hash_alg.h"

namespace florentis {

byte_queue::byte_queue(std::size_t growth) : m_growth(growth ? growth : default_growth) {}

byte_queue::~byte_queue() = default;

// Returns a last chunk with room for at least one byte, not necessarily for all of wanted, so
// callers must cap what they write. With the default growth and 1000 bytes in the last chunk,
// putting 3000 more fills its remaining 24 and then adds a chunk of 2976.
byte_queue::chunk& byte_queue::writable_chunk(std::size_t wanted)
{
    if (m_chunks.empty() || m_chunks.back().write == m_chunks.back().capacity) {
        chunk fresh;
        fresh.capacity = std::max(m_growth, wanted);
        fresh.data.reset(new std::uint8_t[fresh.capacity]);
        m_chunks.push_back(std::move(fresh));
    }
    return m_chunks.back();
}

void byte_queue::put(std::uint8_t byte)
{
    chunk& c = writable_chunk(1);
    c.data[c.write++] = byte;
    ++m_count;
}

void byte_queue::put(const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        chunk& c = writable_chunk(length);
        const std::size_t n = std::min(length, c.capacity - c.write);
        std::memcpy(c.data.get() + c.write, bytes, n);
        c.write += n;
        m_count += n;
        bytes += n;
        length -= n;
    }
}

void byte_queue::put(const byte_queue& other)
{
    // Appending would add to the deque while the loop below walks it, so the queue's own bytes are
    // copied out first.
    if (&other == this) {
        const auto bytes = copy();
        put(bytes.data(), bytes.size());
        return;
    }
    for (const chunk& c : other.m_chunks)
        put(c.data.get() + c.read, c.write - c.read);
}

void byte_queue::put_u16le(std::uint16_t value)
{
    put(static_cast<std::uint8_t>(value & 0xFF));
    put(static_cast<std::uint8_t>(value >> 8));
}

void byte_queue::put_u32le(std::uint32_t value)
{
    put_u16le(static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16le(static_cast<std::uint16_t>(value >> 16));
}

// Releases chunks read to their end. A lone spent chunk with free space passes the loop, and the
// m_count test then clears it, so callers must update m_count before the call.
void byte_queue::drop_read_chunks()
{
    while (!m_chunks.empty() && m_chunks.front().read == m_chunks.front().write &&
           (m_chunks.size() > 1 || m_chunks.front().write == m_chunks.front().capacity))
        m_chunks.pop_front();
    if (m_count == 0)
        m_chunks.clear();
}

bool byte_queue::get(std::uint8_t& byte)
{
    if (m_count == 0)
        return false;
    drop_read_chunks();
    chunk& c = m_chunks.front();
    byte = c.data[c.read++];
    --m_count;
    drop_read_chunks();
    return true;
}

bool byte_queue::get(std::uint8_t* out, std::size_t length)
{
    if (length > m_count)
        return false;
    while (length > 0) {
        // Leaves an unread byte at the front, as length does not exceed m_count here. Without it,
        // n would be 0 at a spent chunk and the loop would never advance.
        drop_read_chunks();
        chunk& c = m_chunks.front();
        const std::size_t n = std::min(length, c.write - c.read);
        // A null out skips the bytes instead of copying them.
        if (out) {
            std::memcpy(out, c.data.get() + c.read, n);
            out += n;
        }
        c.read += n;
        m_count -= n;
        length -= n;
    }
    drop_read_chunks();
    return true;
}

bool byte_queue::get_u16le(std::uint16_t& value)
{
    std::uint8_t b[2];
    if (!get(b, 2))
        return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool byte_queue::get_u32le(std::uint32_t& value)
{
    // Tested up front so that neither 16-bit read can fail and leave half the value consumed.
    // Bytes 78 56 34 12 give low 0x5678 and high 0x1234, hence 0x12345678.
    if (m_count < 4)
        return false;
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    get_u16le(low);
    get_u16le(high);
    value = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
    return true;
}

std::vector<std::uint8_t> byte_queue::copy() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(m_count);
    for (const chunk& c : m_chunks)
        bytes.insert(bytes.end(), c.data.get() + c.read, c.data.get() + c.write);
    return bytes;
}

void byte_queue::hash_into(hash_alg& hash) const
{
    for (const chunk& c : m_chunks)
        if (c.write > c.read)
            hash.update(c.data.get() + c.read, c.write - c.read);
}

void byte_queue::clear()
{
    m_chunks.clear();
    m_count = 0;
}

bool byte_queue::write_record(std::ostream& out) const
{
    const auto length = static_cast<std::uint32_t>(m_count);
    const char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
    out.write(header, 4);
    for (const chunk& c : m_chunks)
        out.write(reinterpret_cast<const char*>(c.data.get() + c.read), static_cast<std::streamsize>(c.write - c.read));
    return static_cast<bool>(out);
}

bool byte_queue::read_record(std::istream& in)
{
    unsigned char header[4];
    if (!in.read(reinterpret_cast<char*>(header), 4))
        return false;
    // The top byte is widened first because 0x80 or more shifted left by 24 does not fit a 32-bit
    // int.
    std::uint32_t left =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    // The count comes from the input: read in bounded steps instead of allocating it at once.
    std::uint8_t buffer[4096];
    while (left > 0) {
        // A count of 5000 takes two steps, of 4096 and 904 bytes.
        const std::size_t want = std::min<std::size_t>(left, sizeof buffer);
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        put(buffer, got);
        if (got < want)
            return false;
        left -= static_cast<std::uint32_t>(got);
    }
    return true;
}

}  // namespace florentis
