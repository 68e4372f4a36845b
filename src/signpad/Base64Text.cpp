#include "signpad/Base64Text.h"

#include <algorithm>
#include <cstdint>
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

Groups decodeGroups(const unsigned char* in, std::size_t size, char* out)
{
    Groups groups;
    const unsigned char* const end = in + size;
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
