/*
 * Hashes a message given in pieces of any size. update keeps an incomplete block in m_in and
 * passes full 64-byte blocks to transform, which folds them into m_buf. The bit count in m_bits
 * serves both as the message length and as the fill level of m_in. final pads through update,
 * writes the digest and calls init, so the object can take the next message.
 */
#include "biometrics/fss/MD5.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace florentis {

namespace {

constexpr std::uint32_t k_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The row is the round and the column the step modulo 4: step 17 uses row 1, column 1, a rotation
// by 9.
constexpr unsigned k_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31; with 0 the right shift would be by 32, which is undefined.
inline std::uint32_t rotl(std::uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace

MD5::MD5()
{
    init();
}

void MD5::init()
{
    m_buf[0] = 0x67452301;
    m_buf[1] = 0xefcdab89;
    m_buf[2] = 0x98badcfe;
    m_buf[3] = 0x10325476;
    m_bits[0] = m_bits[1] = 0;
    std::memset(m_in, 0, sizeof m_in);
}

void MD5::transform(const std::uint8_t* block)
{
    std::uint32_t x[16];
    // Words are assembled low byte first whatever the byte order of the host: 01 02 03 04 gives
    // 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    std::uint32_t a = m_buf[0], b = m_buf[1], c = m_buf[2], d = m_buf[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        // f mixes b, c and d, and g selects the message word. Each round takes the 16 words in
        // another order: step 16 reads word 1, step 17 word 6, step 32 word 5 and step 48 word 0.
        switch (i / 16) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        // Computed before the variables shift, because it needs the old a and b.
        const std::uint32_t next = b + rotl(a + f + k_table[i] + x[g], k_shift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_buf[0] += a;
    m_buf[1] += b;
    m_buf[2] += c;
    m_buf[3] += d;
}

void MD5::update(const std::uint8_t* bytes, std::size_t length)
{
    // Must be read before m_bits is advanced. After 70 bytes the count is 560 bits, so 6 bytes are
    // waiting in m_in.
    std::size_t fill = (m_bits[0] >> 3) & 0x3F;
    const std::uint64_t bits =
        ((static_cast<std::uint64_t>(m_bits[1]) << 32) | m_bits[0]) + (static_cast<std::uint64_t>(length) << 3);
    m_bits[0] = static_cast<std::uint32_t>(bits);
    m_bits[1] = static_cast<std::uint32_t>(bits >> 32);
    if (fill) {
        const std::size_t take = std::min<std::size_t>(64 - fill, length);
        std::memcpy(m_in + fill, bytes, take);
        bytes += take;
        length -= take;
        // Still no full block, so the bytes just wait. With 60 waiting and 10 new, 4 complete the
        // block and 6 go on below.
        if (fill + take < 64)
            return;
        transform(m_in);
    }
    while (length >= 64) {
        transform(bytes);
        bytes += 64;
        length -= 64;
    }
    std::memcpy(m_in, bytes, length);
}

void MD5::final(std::vector<std::uint8_t>& digest)
{
    // Saved first, because the update calls below also count the padding.
    const std::uint32_t low = m_bits[0], high = m_bits[1];
    std::uint8_t pad[72] = {0x80};
    const std::size_t fill = (low >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. A fill of 3 needs 53 bytes; a fill of
    // 60 also needs 60 and runs into another block.
    const std::size_t pad_length = fill < 56 ? 56 - fill : 120 - fill;
    update(pad, pad_length);
    std::uint8_t length_bytes[8];
    for (int i = 0; i < 4; ++i) {
        length_bytes[i] = static_cast<std::uint8_t>(low >> (8 * i));
        length_bytes[4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    update(length_bytes, 8);
    digest.resize(16);
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(m_buf[i / 4] >> (8 * (i % 4)));
    init();
}

void MD5::dump(std::ostream& out) const
{
    // The caller's format flags and fill character are put back at the end; setw has to be
    // repeated since it lasts for one output only.
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::uppercase << std::hex << "MD5:-\n  m_bits[2] = ";
    for (std::uint32_t w : m_bits)
        out << std::setw(8) << w << ' ';
    out << "\n  m_buf[4]  = ";
    for (std::uint32_t w : m_buf)
        out << std::setw(8) << w << ' ';
    out << "\n  m_in[64]  =";
    for (int i = 0; i < 64; ++i) {
        if (i % 16 == 0)
            out << "\n   ";
        out << ' ' << std::setw(2) << static_cast<unsigned>(m_in[i]);
    }
    out << '\n';
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
