/*
 * Converts between bit fields and the bytes of a byte_queue. The writer fills m_word from the top
 * down and queues it when m_free reaches 0, so a writer has to call flush after its last field.
 * The reader has its own state, m_byte and m_bits_left.
 */
#include "biometrics/fss/BitPacker.h"

#include "biometrics/fss/byte_queue.h"

namespace florentis {

namespace {

inline std::uint32_t low_bits(std::uint32_t value, unsigned width)
{
    // Shifting a 32-bit value by 32 is undefined, so full width is handled apart.
    return width >= 32 ? value : value & ((1u << width) - 1);
}

void put_word(byte_queue& queue, std::uint32_t word)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    queue.put(bytes, 4);
}

}  // namespace

void BitPacker::write(std::uint32_t value, unsigned width)
{
    value = low_bits(value, width);
    if (m_free >= width) {
        m_word |= value << (m_free - width);
        m_free -= width;
        if (m_free == 0) {
            put_word(m_queue, m_word);
            m_word = 0;
            m_free = 32;
        }
        return;
    }
    // The field straddles two words. With 4 bits free and width 12, rest is 8: the top 4 bits
    // complete this word and the low 8 start the next, leaving 24 free.
    const unsigned rest = width - m_free;
    m_word |= value >> rest;
    put_word(m_queue, m_word);
    m_word = value << (32 - rest);
    m_free = 32 - rest;
}

void BitPacker::flush()
{
    // With 12 bits written m_free is 20, so the loop queues two bytes and stops at 16.
    for (unsigned used_above = 32; used_above > 0 && m_free < used_above; used_above -= 8)
        m_queue.put(static_cast<std::uint8_t>(m_word >> (used_above - 8)));
    m_word = 0;
    m_free = 32;
}

std::uint32_t BitPacker::read_unsigned(unsigned width)
{
    std::uint32_t value = 0;
    while (width > 0) {
        if (m_bits_left == 0) {
            if (!m_queue.get(m_byte)) {
                m_byte = 0;
                m_exhausted = true;
            }
            m_bits_left = 8;
        }
        const unsigned take = width < m_bits_left ? width : m_bits_left;
        const std::uint32_t bits = (m_byte >> (m_bits_left - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        m_bits_left -= take;
        width -= take;
    }
    return value;
}

std::int32_t BitPacker::read_signed(unsigned width)
{
    std::uint32_t value = read_unsigned(width);
    if (width > 0 && width < 32 && (value >> (width - 1)) & 1)
        value |= ~((1u << width) - 1);
    return static_cast<std::int32_t>(value);
}

}  // namespace florentis
