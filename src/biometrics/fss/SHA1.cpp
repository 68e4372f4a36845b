/*
 * Runs the SHA-1 compression over 64-byte blocks and adds each result to m_state, which init sets
 * to the five start words.
 */
#include "biometrics/fss/SHA1.h"

namespace florentis {

namespace {

constexpr std::uint32_t k_initial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

inline std::uint32_t rotl(std::uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace

SHA1::SHA1() : sha32_base(20)
{
    init();
}

void SHA1::init()
{
    reset(k_initial, 5);
}

void SHA1::process_blocks(const std::uint8_t* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[80];
        // Words are read high byte first, so 01 02 03 04 gives 0x01020304.
        for (int i = 0; i < 16; ++i)
            w[i] = (static_cast<std::uint32_t>(blocks[4 * i]) << 24) | (blocks[4 * i + 1] << 16) |
                   (blocks[4 * i + 2] << 8) | blocks[4 * i + 3];
        // Each word depends on earlier ones, so the schedule is filled in ascending order.
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            // Function and constant change every 20 rounds.
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            // Uses all five old values, so it comes before they shift.
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        // Adding to the previous state chains the blocks, so they must be processed in message
        // order.
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
    }
}

}  // namespace florentis
