/*
 * Buffers a message into 128-byte blocks for a derived class, then pads it and writes the digest.
 * update tops up a partly filled m_block first, passes further whole blocks straight from the
 * caller's memory and keeps the tail. final pushes padding and length through update, which leaves
 * m_fill at 0, and calls init once the digest has been copied out.
 */
#include "biometrics/fss/sha64_base.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace florentis {

sha64_base::sha64_base(std::size_t digest_bytes) : m_digest_bytes(digest_bytes) {}

void sha64_base::reset(const std::uint64_t* initial)
{
    std::copy(initial, initial + 8, m_state);
    m_fill = 0;
    m_length = 0;
    std::memset(m_block, 0, sizeof m_block);
}

void sha64_base::update(const std::uint8_t* bytes, std::size_t length)
{
    m_length += length;
    if (m_fill) {
        const std::size_t take = std::min(128 - m_fill, length);
        std::memcpy(m_block + m_fill, bytes, take);
        m_fill += take;
        bytes += take;
        length -= take;
        if (m_fill < 128)
            return;
        process_blocks(m_block, 1);
        m_fill = 0;
    }
    if (length >= 128) {
        // 300 bytes on an empty buffer give two blocks from the caller's memory and a tail of 44.
        process_blocks(bytes, length / 128);
        bytes += length - length % 128;
        length %= 128;
    }
    std::memcpy(m_block, bytes, length);
    m_fill = length;
}

void sha64_base::final(std::vector<std::uint8_t>& digest)
{
    // The byte count times 8 can need 67 bits; the three that the left shift drops go to
    // bits_high. 2^61 bytes give low 0 and high 1.
    const std::uint64_t bits_low = m_length << 3;
    const std::uint64_t bits_high = m_length >> 61;
    std::uint8_t pad[144] = {0x80};
    // The pad ends 16 bytes short of a block end. m_fill 111 needs 1 byte; 112 leaves no room for
    // the 0x80 mark, so the pad is 128 bytes.
    const std::size_t pad_length = m_fill < 112 ? 112 - m_fill : 240 - m_fill;
    update(pad, pad_length);
    std::uint8_t length_bytes[16];
    for (int i = 0; i < 8; ++i) {
        length_bytes[i] = static_cast<std::uint8_t>(bits_high >> (56 - 8 * i));
        length_bytes[8 + i] = static_cast<std::uint8_t>(bits_low >> (56 - 8 * i));
    }
    update(length_bytes, 16);
    digest.resize(m_digest_bytes);
    for (std::size_t i = 0; i < m_digest_bytes; ++i)
        digest[i] = static_cast<std::uint8_t>(m_state[i / 8] >> (56 - 8 * (i % 8)));
    init();
}

void sha64_base::dump(std::ostream& out) const
{
    // The hex and uppercase flags and the '0' fill outlast the call, so both are restored at the
    // end.
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::uppercase << std::hex << "state =";
    for (std::uint64_t w : m_state)
        out << ' ' << std::setw(16) << w;
    out << std::dec << "\nfill = " << m_fill << " length = " << m_length << "\nblock =" << std::hex;
    for (int i = 0; i < 128; ++i)
        out << (i % 16 == 0 ? "\n   " : "") << ' ' << std::setw(2) << static_cast<unsigned>(m_block[i]);
    out << '\n';
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
