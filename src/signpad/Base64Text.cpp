#include "signpad/Base64Text.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "signpad/SideBySide.h"

namespace TORVEX {
namespace SignPad {

namespace {

// The six bits of each character of the alphabet; outside it the high bit is set.
constexpr unsigned char notInAlphabet = 0x80;
struct SextetTable {
    unsigned char value[256];
    constexpr SextetTable() : value()
    {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char& v : value)
            v = notInAlphabet;
        for (unsigned i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr SextetTable sextets;

// A text this long is decoded in pieces side by side, each piece at least this long: below it,
// starting a thread costs more than the piece.
constexpr std::size_t shortestPiece = std::size_t(1) << 20;
constexpr unsigned mostPieces = 4;

// Whole groups of four characters of the alphabet from the start of a piece: the bytes written,
// and whether the piece held nothing else.
struct Groups {
    std::size_t written = 0;
    bool whole = false;
};

// Eight groups at a time where the processor has AVX2: each character checked and turned into
// its six bits by nibble tables, the bits packed into 24 bytes. Blocks are decoded while at least
// blockReach characters are left, so that the 32 bytes each store writes lie within the room the
// caller gave for the text (three bytes a group): the store never touches bytes beyond this
// text's, which another piece may be writing. Stops before a block that holds any character
// outside the alphabet; the characters decoded (a multiple of 32).
constexpr std::size_t blockCharacters = 32;
constexpr std::size_t blockReach = 44;  // 11 groups: 33 bytes of room from the block's start

__attribute__((target("avx2"))) std::size_t decodeBlocks(const unsigned char* in, std::size_t size, char* out)
{
    // The high nibble's class and the low nibble's classes; a character is of the alphabet when
    // they share no bit. The shift to add per class gives its six bits ('/' apart from '+').
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i bytesInOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                  4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanesTogether = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t done = 0;
    while (size - done >= blockReach) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        const __m256i lowClass = _mm256_shuffle_epi8(lowClasses, low);
        const __m256i highClass = _mm256_shuffle_epi8(highClasses, high);
        if (!_mm256_testz_si256(lowClass, highClass))
            break;
        const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
        const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
        const __m256i twelve = _mm256_maddubs_epi16(sextets, pairs);
        const __m256i bits = _mm256_madd_epi16(twelve, quads);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, bytesInOrder), lanesTogether);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done / 4 * 3), packed);
        done += blockCharacters;
    }
    return done;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

Groups decodeGroups(const unsigned char* in, std::size_t size, char* out)
{
    Groups groups;
    const unsigned char* const end = in + size;
    if (hasAvx2()) {
        const std::size_t blocks = decodeBlocks(in, size, out);
        in += blocks;
        out += blocks / 4 * 3;
        groups.written = blocks / 4 * 3;
    }
    while (end - in >= 4) {
        const unsigned a = sextets.value[in[0]], b = sextets.value[in[1]], c = sextets.value[in[2]],
                       d = sextets.value[in[3]];
        if (((a | b | c | d) & notInAlphabet) != 0)
            return groups;
        const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<char>(group >> 16);
        out[1] = static_cast<char>(group >> 8);
        out[2] = static_cast<char>(group);
        out += 3;
        in += 4;
        groups.written += 3;
    }
    groups.whole = in == end;
    return groups;
}

std::size_t decodeSerially(const char* text, std::size_t size, char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = in + size;
    char* const start = out;
    std::uint32_t pending = 0;  // bits not yet written, `bits` of them
    int bits = 0;
    while (in != end) {
        if (bits == 0) {
            // Between groups: four characters of the alphabet are three bytes.
            const std::size_t whole = std::size_t(end - in) / 4 * 4;
            const Groups groups = decodeGroups(in, whole, out);
            out += groups.written;
            in += groups.written / 3 * 4;
            if (in == end)
                break;
        }
        // One character at a time where a group holds one outside the alphabet, and at the end.
        const unsigned v = sextets.value[*in++];
        if ((v & notInAlphabet) != 0)
            continue;
        pending = pending << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<char>(pending >> bits);
            pending &= (1u << bits) - 1;
        }
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace

bool base64_in_alphabet(char c)
{
    return (sextets.value[static_cast<unsigned char>(c)] & notInAlphabet) == 0;
}

std::size_t base64_decode_groups(const char* text, std::size_t size, char* out, std::size_t& consumed)
{
    const Groups groups = decodeGroups(reinterpret_cast<const unsigned char*>(text), size / 4 * 4, out);
    consumed = groups.written / 3 * 4;
    return groups.written;
}

std::size_t base64_decode_into(const char* text, std::size_t size, char* out)
{
    const unsigned pieces = unsigned(
        std::min<std::size_t>({size / shortestPiece, mostPieces, std::max(1u, std::thread::hardware_concurrency())}));
    if (pieces < 2)
        return decodeSerially(text, size, out);
    // Each piece but the last is a whole number of groups, and its bytes are where they belong
    // when every character before it is of the alphabet, as in Base64 without line breaks. From
    // the first piece that holds another character (a line break, a padding "=") on, the text
    // is decoded again one character after the other.
    const std::size_t pieceLength = size / pieces / 4 * 4;
    const std::size_t lastFrom = std::size_t(pieces - 1) * pieceLength;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::vector<Groups> decoded(pieces - 1);
    std::size_t lastWritten = 0;
    std::vector<std::function<void()>> work;
    work.emplace_back([&] { decoded[0] = decodeGroups(in, pieceLength, out); });
    for (unsigned i = 1; i + 1 < pieces; ++i)
        work.emplace_back(
            [&, i] { decoded[i] = decodeGroups(in + i * pieceLength, pieceLength, out + i * pieceLength / 4 * 3); });
    work.emplace_back([&] { lastWritten = decodeSerially(text + lastFrom, size - lastFrom, out + lastFrom / 4 * 3); });
    run_side_by_side(work);
    std::size_t written = 0;
    for (unsigned i = 0; i + 1 < pieces; ++i) {
        if (!decoded[i].whole) {
            const std::size_t from = std::size_t(i) * pieceLength;
            return written + decodeSerially(text + from, size - from, out + written);
        }
        written += decoded[i].written;
    }
    return written + lastWritten;
}

}  // namespace SignPad
}  // namespace TORVEX
