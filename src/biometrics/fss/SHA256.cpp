/*
 * Compresses 64-byte blocks into the SHA-256 state in one of two ways that give the same result:
 * portable code, or the x86 SHA instructions. process_blocks chooses on each call by g_hardware, a
 * flag shared by all objects in the process. It starts as the outcome of the processor check and
 * can be changed through set_hardware_enabled, which cannot turn on instructions the processor
 * lacks.
 */
#include "biometrics/fss/SHA256.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define FLORENTIS_SHA_X86 1
#endif

namespace florentis {

namespace {

// The alignment is required: the hardware path reads four constants at a time with _mm_load_si128,
// which faults on an address that is not a multiple of 16.
alignas(16) constexpr std::uint32_t k_rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t rotr(std::uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

void blocks_portable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (static_cast<std::uint32_t>(blocks[4 * i]) << 24) | (blocks[4 * i + 1] << 16) |
                   (blocks[4 * i + 2] << 8) | blocks[4 * i + 3];
        // Extends the 16 message words to 64; each needs words up to 16 places back, so the order
        // is ascending.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            // t1 and t2 are both taken from the old variables before the shift below; t1 goes into
            // the new e as well as the new a.
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_rounds[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef FLORENTIS_SHA_X86

// Besides the SHA bit in leaf 7, SSSE3 and SSE4.1 are required, because blocks_sha_ni also uses
// their byte shuffle, align and blend instructions. A leaf the processor does not offer counts as
// no support.
bool cpu_has_sha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & (1u << 29)) != 0;
}

// The rounds with the SHA extensions: the state is kept as ABEF/CDGH, four message words
// per group; groups 3..14 extend the schedule with sha256msg1/msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(std::uint32_t* state, const std::uint8_t* blocks,
                                                               std::size_t count)
{
    // Reverses the bytes within each 32-bit lane, since message words are big-endian and the loads
    // are little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // From low lane to high, a b c d and e f g h are rearranged into f e b a in state0 and h g d c
    // in state1, the layout sha256rnds2 works on.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_save = state0;
        const __m128i cdgh_save = state1;
        __m128i m[4];
// m is a ring in which group g finds its words at g % 4. Words 16 to 19 take shape in m[0]: group
// 1 applies msg1, group 3 adds words 9 to 12 and applies msg2, and group 4 uses them. Each rnds2
// does two rounds, and the 0x0E shuffle brings the upper two sums down for the second call. The
// two calls swap the roles of state0 and state1, so both are back in place after a group.
#define FLORENTIS_SHA_GROUP(g)                                                                                         \
    do {                                                                                                               \
        if ((g) < 4)                                                                                                   \
            m[(g) % 4] =                                                                                               \
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * (g))), byte_swap);     \
        __m128i msg = _mm_add_epi32(m[(g) % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&k_rounds[4 * (g)]))); \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                           \
        if ((g) >= 3 && (g) <= 14) {                                                                                   \
            const __m128i t = _mm_alignr_epi8(m[(g) % 4], m[((g) + 3) % 4], 4);                                        \
            m[((g) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((g) + 1) % 4], t), m[(g) % 4]);                   \
        }                                                                                                              \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                                            \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                           \
        if ((g) >= 1 && (g) <= 12)                                                                                     \
            m[((g) + 3) % 4] = _mm_sha256msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]);                                     \
    } while (0)
        // The 16 groups of four rounds must run in ascending order, because each prepares message
        // words for later ones.
        FLORENTIS_SHA_GROUP(0);
        FLORENTIS_SHA_GROUP(1);
        FLORENTIS_SHA_GROUP(2);
        FLORENTIS_SHA_GROUP(3);
        FLORENTIS_SHA_GROUP(4);
        FLORENTIS_SHA_GROUP(5);
        FLORENTIS_SHA_GROUP(6);
        FLORENTIS_SHA_GROUP(7);
        FLORENTIS_SHA_GROUP(8);
        FLORENTIS_SHA_GROUP(9);
        FLORENTIS_SHA_GROUP(10);
        FLORENTIS_SHA_GROUP(11);
        FLORENTIS_SHA_GROUP(12);
        FLORENTIS_SHA_GROUP(13);
        FLORENTIS_SHA_GROUP(14);
        FLORENTIS_SHA_GROUP(15);
#undef FLORENTIS_SHA_GROUP
        // Adds the state from before this block, still in the rearranged layout, so the shuffles
        // are needed only once per call and not per block.
        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }

    // Undoes the rearrangement, so that state again holds a to h in order, as blocks_portable
    // expects it.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

std::atomic<bool> g_hardware{cpu_has_sha()};

#else

std::atomic<bool> g_hardware{false};

#endif

}  // namespace

SHA256::SHA256() : sha32_base(32)
{
    init();
}

// Leaves the start state to the derived class, whose constructor has to call init, as SHA224 does.
SHA256::SHA256(std::size_t digest_bytes) : sha32_base(digest_bytes) {}

void SHA256::init()
{
    reset(k_initial, 8);
}

bool SHA256::hardware_enabled()
{
    return g_hardware.load();
}

void SHA256::set_hardware_enabled(bool enabled)
{
#ifdef FLORENTIS_SHA_X86
    // Asking for hardware on a processor without it leaves the flag false. On other platforms the
    // call has no effect.
    g_hardware.store(enabled && cpu_has_sha());
#else
    (void)enabled;
#endif
}

void SHA256::process_blocks(const std::uint8_t* blocks, std::size_t count)
{
#ifdef FLORENTIS_SHA_X86
    // Relaxed order is enough, as the flag protects no other data and both paths give the same
    // state. A change applies from the next call on, even in the middle of a message.
    if (g_hardware.load(std::memory_order_relaxed)) {
        blocks_sha_ni(m_state, blocks, count);
        return;
    }
#endif
    blocks_portable(m_state, blocks, count);
}

}  // namespace florentis
