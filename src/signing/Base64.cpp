/*
 * Turns bytes into Base64 text and back, for whole buffers or piece by piece. The block functions
 * are small state machines: a state object keeps the position inside a group and the leftover bits
 * between calls, so input may be split anywhere. The whole-buffer functions size the output for
 * the worst case, run one block call on a fresh state and shrink the result to the count returned.
 * Decoding reads two lookup tables that are derived from the alphabet during static
 * initialisation, and base64DecodeInPlace feeds the same decoder 512 characters at a time.
 */
#include "signing/Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The index of a character is its six-bit value. Both decoding tables are built from this string,
// so the two directions cannot drift apart.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int groupsPerLine = 18;  // 72 characters

// Value of a Base64 character, -1 for anything outside the alphabet.
struct DecodeTable {
    // Explicitly signed, because plain char may be unsigned and -1 would then read back as 255, a
    // valid-looking value.
    signed char value[256];
    DecodeTable()
    {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
};
// Must stay defined before groupTables, whose constructor reads it: objects in one source file are
// initialised in the order of their definitions.
const DecodeTable decodeTable;

// A character's six bits at each of the four places of a group, so that a group is four lookups
// ORed together; outsideAlphabet marks a character that is not in the alphabet at any place.
constexpr std::uint32_t outsideAlphabet = 0x80000000u;
// 'B' has the value 1, so it is stored as 1 << 18 at place 0, 1 << 12 at place 1, 1 << 6 at place
// 2 and 1 at place 3.
struct GroupTables {
    std::uint32_t place[4][256];
    GroupTables()
    {
        for (int c = 0; c < 256; ++c) {
            const int v = decodeTable.value[c];
            for (int at = 0; at < 4; ++at)
                place[at][c] = v < 0 ? outsideAlphabet : std::uint32_t(v) << (6 * (3 - at));
        }
    }
};
const GroupTables groupTables;

// The 24 bits of the group of four characters at `in`, or a value with outsideAlphabet set.
inline std::uint32_t groupBits(const unsigned char* in)
{
    // The four places occupy separate bits, so OR joins them without loss: "TWFu" has the values
    // 19, 22, 5 and 46 and gives 0x4D616E, the bytes of "Man". The marker is bit 31, above the 24
    // data bits, so it survives the OR and cannot be mistaken for data.
    return groupTables.place[0][in[0]] | groupTables.place[1][in[1]] | groupTables.place[2][in[2]] |
           groupTables.place[3][in[3]];
}

inline void storeGroup(std::uint32_t bits, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
}

}  // namespace

void base64EncodeInit(Base64EncodeState& state)
{
    state = Base64EncodeState();
}

// The switch enters at the saved step and falls through to the end of the group, after which the
// loop starts the next one. For the single byte 'M' (0x4D) it writes 'T', keeps the low two bits
// as carry 16 and returns with step 1; the next call, or base64EncodeEnd, continues from there.
std::size_t base64EncodeBlock(const unsigned char* in, std::size_t count, char* out, Base64EncodeState& state,
                              bool lineBreaks)
{
    const unsigned char* end = in + count;
    char* start = out;
    unsigned char carry = state.carry;
    for (;;) {
        switch (state.step) {
            case 0:
                // The input is tested before each byte is read, so a count of 0 returns 0 and
                // leaves the state as it was.
                if (in == end) {
                    state.carry = carry;
                    return std::size_t(out - start);
                }
                *out++ = alphabet[*in >> 2];
                carry = static_cast<unsigned char>((*in++ & 0x03) << 4);
                state.step = 1;
                [[fallthrough]];
            case 1:
                if (in == end) {
                    state.carry = carry;
                    return std::size_t(out - start);
                }
                *out++ = alphabet[carry | (*in >> 4)];
                carry = static_cast<unsigned char>((*in++ & 0x0F) << 2);
                state.step = 2;
                [[fallthrough]];
            case 2:
                if (in == end) {
                    state.carry = carry;
                    return std::size_t(out - start);
                }
                *out++ = alphabet[carry | (*in >> 6)];
                *out++ = alphabet[*in++ & 0x3F];
                carry = 0;
                state.step = 0;
                ++state.groups;
                // The group count lives in the state, so breaks fall in the same places however
                // the input is split. The test is for equality, so lineBreaks must keep one value
                // for all the calls of a text.
                if (lineBreaks && state.groups == groupsPerLine) {
                    *out++ = '\n';
                    state.groups = 0;
                }
        }
    }
}

std::size_t base64EncodeEnd(char* out, Base64EncodeState& state)
{
    char* start = out;
    // One leftover byte gives two characters and "==", two give three characters and "=": "M" ends
    // as "TQ==" and "Ma" as "TWE=". After whole groups only the line feed is written.
    switch (state.step) {
        case 1:
            *out++ = alphabet[state.carry];
            *out++ = '=';
            *out++ = '=';
            break;
        case 2:
            *out++ = alphabet[state.carry];
            *out++ = '=';
            break;
        default:
            break;
    }
    *out++ = '\n';
    state = Base64EncodeState();
    return std::size_t(out - start);
}

void base64DecodeInit(Base64DecodeState& state)
{
    state = Base64DecodeState();
}

std::size_t base64DecodeBlock(const char* in, std::size_t count, unsigned char* out, Base64DecodeState& state)
{
    // Unsigned, since the characters index 256-entry tables and bytes above 0x7F would otherwise
    // become negative indexes.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* end = at + count;
    unsigned char* start = out;
    unsigned char partial = state.partial;
    int step = state.step;
    while (at != end) {
        // Between groups, two groups at a time while both are whole; a character outside the
        // alphabet (a line end, the padding) goes through the character-wise path below.
        if (step == 0) {
            while (end - at >= 8) {
                const std::uint32_t first = groupBits(at);
                const std::uint32_t second = groupBits(at + 4);
                if ((first | second) & outsideAlphabet)
                    break;
                storeGroup(first, out);
                storeGroup(second, out + 3);
                at += 8;
                out += 6;
            }
            // The fast loop may have used up the input, and the lookup below reads a character
            // without testing for the end.
            if (at == end)
                break;
        }
        // A skipped character leaves step and partial alone, so a line end may fall inside a
        // group. Padding does not close the group either: "TQ==" yields 'M' and leaves step at 2,
        // so a separate text needs a freshly initialised state.
        const int v = decodeTable.value[*at++];
        if (v < 0)
            continue;
        switch (step) {
            case 0:
                partial = static_cast<unsigned char>(v << 2);
                step = 1;
                break;
            case 1:
                *out++ = static_cast<unsigned char>(partial | (v >> 4));
                partial = static_cast<unsigned char>((v & 0x0F) << 4);
                step = 2;
                break;
            case 2:
                *out++ = static_cast<unsigned char>(partial | (v >> 2));
                partial = static_cast<unsigned char>((v & 0x03) << 6);
                step = 3;
                break;
            default:
                *out++ = static_cast<unsigned char>(partial | v);
                partial = 0;
                step = 0;
                break;
        }
    }
    state.step = step;
    state.partial = partial;
    return std::size_t(out - start);
}

void base64Encode(const unsigned char* data, std::size_t size, std::string& out, bool lineBreaks)
{
    out.clear();
    if (size == 0)
        return;
    // Four characters per group, one line feed per 18 groups, and the end's four.
    const std::size_t groups = size / 3 + 1;
    // An upper bound, cut to the real length afterwards. For 54 bytes with line breaks it reserves
    // 19 * 4 + 1 + 8 = 85 characters, of which 72, the break and the final line feed are used.
    out.resize(groups * 4 + groups / groupsPerLine + 8);
    Base64EncodeState state;
    base64EncodeInit(state);
    std::size_t n = base64EncodeBlock(data, size, &out[0], state, lineBreaks);
    n += base64EncodeEnd(&out[n], state);
    out.resize(n);
    // Removes just the line feed of base64EncodeEnd; a break written after a full last line stays.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
}

void base64Encode(const std::vector<unsigned char>& bytes, std::string& out, bool lineBreaks)
{
    base64Encode(bytes.data(), bytes.size(), out, lineBreaks);
}

// bytes and out must be different strings, because out is cleared before the input is read.
void base64Encode(const std::string& bytes, std::string& out, bool lineBreaks)
{
    base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, lineBreaks);
}

std::string base64Encode(const std::vector<unsigned char>& bytes, bool lineBreaks)
{
    std::string out;
    base64Encode(bytes, out, lineBreaks);
    return out;
}

void base64Decode(const std::string& text, std::vector<unsigned char>& out)
{
    // One byte per character is more than decoding can produce, so the block call cannot overrun.
    // Bits of an incomplete last group are dropped with the state.
    out.resize(text.size());
    Base64DecodeState state;
    base64DecodeInit(state);
    out.resize(base64DecodeBlock(text.data(), text.size(), out.data(), state));
}

void base64Decode(const char* text, std::vector<unsigned char>& out)
{
    out.clear();
    if (!text)
        return;
    const std::size_t length = std::strlen(text);
    out.resize(length);
    Base64DecodeState state;
    base64DecodeInit(state);
    out.resize(base64DecodeBlock(text, length, out.data(), state));
}

std::vector<unsigned char> base64Decode(const std::string& text)
{
    std::vector<unsigned char> out;
    base64Decode(text, out);
    return out;
}

void base64DecodeInPlace(std::string& text)
{
    if (text.empty())
        return;
    Base64DecodeState state;
    base64DecodeInit(state);
    // The bytes written never pass the characters still to be read: each piece is copied
    // out before its decoded bytes are stored, and decoding never lengthens the text.
    char piece[512];
    unsigned char decoded[512];
    std::size_t written = 0;
    // The state outlives each piece, because skipped line ends can make a group straddle a
    // 512-character boundary.
    for (std::size_t read = 0; read < text.size();) {
        const std::size_t n = std::min(sizeof piece, text.size() - read);
        std::memcpy(piece, text.data() + read, n);
        read += n;
        const std::size_t bytes = base64DecodeBlock(piece, n, decoded, state);
        std::memcpy(&text[written], decoded, bytes);
        written += bytes;
    }
    text.resize(written);
}
