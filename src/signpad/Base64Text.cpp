#include "signpad/Base64Text.h"

#include <cstdint>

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

}  // namespace

std::size_t base64_decode_into(const char* text, std::size_t size, char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = in + size;
    char* const start = out;
    std::uint32_t pending = 0;  // bits not yet written, `bits` of them
    int bits = 0;
    while (in != end) {
        if (bits == 0) {
            // Between groups: four characters of the alphabet are three bytes.
            while (end - in >= 4) {
                const unsigned a = sextets.value[in[0]], b = sextets.value[in[1]], c = sextets.value[in[2]],
                               d = sextets.value[in[3]];
                if (((a | b | c | d) & notInAlphabet) != 0)
                    break;
                const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
                out[0] = static_cast<char>(group >> 16);
                out[1] = static_cast<char>(group >> 8);
                out[2] = static_cast<char>(group);
                out += 3;
                in += 4;
            }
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

}  // namespace SignPad
}  // namespace TORVEX
