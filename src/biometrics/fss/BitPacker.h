#pragma once

#include <cstdint>

namespace florentis {

class byte_queue;

// Writes and reads fields of 1 to 32 bits, most significant bit first, as a big-endian byte
// stream in a byte_queue. A writer collects bits in a 32-bit word and appends it when full;
// flush appends the bytes of the last word that hold written bits (the rest of the last
// byte is zero). A reader takes bytes only when their bits are needed; bits asked beyond the
// end of the queue read as 0 and set exhausted().
class BitPacker {
public:
    explicit BitPacker(byte_queue& queue) : m_queue(queue) {}

    // Appends the low width bits of value (width 1..32).
    void write(std::uint32_t value, unsigned width);
    void flush();

    std::uint32_t read_unsigned(unsigned width);
    // read_unsigned sign-extended from bit width-1.
    std::int32_t read_signed(unsigned width);
    bool exhausted() const { return m_exhausted; }

private:
    byte_queue& m_queue;
    std::uint32_t m_word = 0;
    unsigned m_free = 32;  // writer: free bits of m_word
    std::uint8_t m_byte = 0;
    unsigned m_bits_left = 0;  // reader: bits of m_byte not taken yet
    bool m_exhausted = false;
};

}  // namespace florentis
