/*
 * Scans a byte range for two adjacent characters, by blocks with SSE2 and then byte by byte.
 */
#include "signing/pdf/PairSearch.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <string>

namespace PDF {

std::size_t findPair(const char* data, std::size_t from, std::size_t to, char first, char second)
{
    std::size_t at = from;
#ifdef __SSE2__
    // Sixteen places at a time.
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i seconds = _mm_set1_epi8(second);
    constexpr std::size_t lanes = sizeof(__m128i);
    // The second load reaches one byte further, so 17 bytes must remain: with 20 bytes, one pass
    // covers places 0 to 15.
    for (; at + lanes + 1 <= to; at += lanes) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, firsts), _mm_cmpeq_epi8(next, seconds)));
        // The lowest set bit is the earliest place.
        if (mask != 0)
            return at + std::size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    // Finishes the tail, or everything without SSE2.
    for (; at + 2 <= to; ++at) {
        if (data[at] == first && data[at + 1] == second)
            return at;
    }
    return std::string::npos;
}

}  // namespace PDF
