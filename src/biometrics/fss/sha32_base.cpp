/*
 * Cuts a message that arrives in pieces into 64-byte blocks for a derived class, then pads it and
 * writes the digest. Bytes that do not fill a block wait in m_block; m_fill counts them and stays
 * below 64 between calls. final sends the padding and the length through update, so they take the
 * same path as message bytes.
 */
#include "biometrics/fss/sha32_base.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace florentis {

sha32_base::sha32_base(std::size_t digest_bytes) : m_digest_bytes(digest_bytes) {}

void sha32_base::reset(const std::uint32_t* initial, std::size_t words)
{
    std::copy(initial, initial + words, m_state);
    m_state_words = words;
    m_fill = 0;
    m_length = 0;
    std::memset(m_block, 0, sizeof m_block);
}

void sha32_base::update(const std::uint8_t* bytes, std::size_t length)
{
    m_length += length;
    if (m_fill) {
        const std::size_t take = std::min(64 - m_fill, length);
        std::memcpy(m_block + m_fill, bytes, take);
        m_fill += take;
        bytes += take;
        length -= take;
        // Without this return the tail copy below would set m_fill to 0 and lose the buffered
        // bytes.
        if (m_fill < 64)
            return;
        process_blocks(m_block, 1);
        m_fill = 0;
    }
    if (length >= 64) {
        process_blocks(bytes, length / 64);
        bytes += length - length % 64;
        length %= 64;
    }
    std::memcpy(m_block, bytes, length);
    m_fill = length;
}

void sha32_base::final(std::vector<std::uint8_t>& digest)
{
    // Taken before padding, because update also counts the pad bytes in m_length.
    const std::uint64_t bits = m_length * 8;
    std::uint8_t pad[72] = {0x80};
    // Leaves exactly 8 bytes of a block for the length: with m_fill 55 the pad is 1 byte, with 56
    // it is 64 and runs into another block.
    const std::size_t pad_length = m_fill < 56 ? 56 - m_fill : 120 - m_fill;
    update(pad, pad_length);
    std::uint8_t length_bytes[8];
    for (int i = 0; i < 8; ++i)
        length_bytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    update(length_bytes, 8);
    digest.resize(m_digest_bytes);
    // Words go out high byte first; a digest shorter than the state leaves out the last words.
    for (std::size_t i = 0; i < m_digest_bytes; ++i)
        digest[i] = static_cast<std::uint8_t>(m_state[i / 4] >> (24 - 8 * (i % 4)));
    init();
}

void sha32_base::dump(std::ostream& out) const
{
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::uppercase << std::hex << "state =";
    for (std::size_t i = 0; i < m_state_words; ++i)
        out << ' ' << std::setw(8) << m_state[i];
    out << std::dec << "\nfill = " << m_fill << " length = " << m_length << "\nblock =" << std::hex;
    for (int i = 0; i < 64; ++i)
        out << (i % 16 == 0 ? "\n   " : "") << ' ' << std::setw(2) << static_cast<unsigned>(m_block[i]);
    out << '\n';
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
