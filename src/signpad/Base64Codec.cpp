/*
 * Converts between bytes and Base64 text with libb64. The public overloads only adapt their
 * argument and result types; encode and decode do the work, each sizing its buffer for the worst
 * case, feeding the input through in pieces with one shared state, and trimming the buffer to what
 * was written.
 */
#include "signpad/Base64Codec.h"

#include <algorithm>

#include "signpad/SignpadLog.h"

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace TORVEX {
namespace SignPad {

namespace {

// libb64 counts in int: large inputs go through in pieces (a multiple of 3 bytes, so the
// pieces join seamlessly).
constexpr std::size_t kPiece = 3 * 1024 * 1024;

std::vector<char> encode(const char* data, std::size_t size)
{
    std::vector<char> out;
    if (size == 0) {
        log_base64_encoder(1, "Data to encode is empty!");
        return out;
    }
    // 4 characters per 3 bytes, a line feed per 72 characters, the closing group and line feed.
    const std::size_t chars = (size + 2) / 3 * 4;
    // An upper bound, as libb64 does not check the room. For 54 bytes, chars is 72 and the buffer
    // 81; 74 are used: 72 characters, the line's feed and the closing one.
    out.resize(chars + chars / 72 + 8);
    base64_encodestate state;
    base64_init_encodestate(&state);
    std::size_t written = 0;
    for (std::size_t done = 0; done < size; done += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, size - done));
        written += base64_encode_block(data + done, n, out.data() + written, &state);
    }
    // Must follow the last piece: it writes any unfinished group with its padding, then the
    // closing line feed.
    written += base64_encode_blockend(out.data() + written, &state);
    out.resize(written);
    return out;
}

std::vector<char> decode(const char* text, std::size_t size)
{
    std::vector<char> out;
    if (size == 0) {
        log_base64_encoder(1, "Data to decode is empty!");
        return out;
    }
    // Whole groups plus room for a remainder: 10 characters get 9 bytes and yield at most 7.
    out.resize(size / 4 * 3 + 3);
    base64_decodestate state;
    base64_init_decodestate(&state);
    std::size_t written = 0;
    // Skipped characters such as line feeds can leave a piece ending inside a group; the state
    // carries the partial byte into the next piece.
    for (std::size_t done = 0; done < size; done += kPiece) {
        const int n = static_cast<int>(std::min(kPiece, size - done));
        written += base64_decode_block(text + done, n, out.data() + written, &state);
    }
    out.resize(written);
    return out;
}

}  // namespace

std::vector<char> base64_encode(const unsigned char* data, std::size_t size)
{
    return encode(reinterpret_cast<const char*>(data), size);
}

std::vector<char> base64_encode(const std::vector<char>& bytes)
{
    return encode(bytes.data(), bytes.size());
}

std::string base64_encode_string(const std::string& bytes)
{
    const std::vector<char> text = encode(bytes.data(), bytes.size());
    // Copies the text, so both copies exist until the return.
    return std::string(text.begin(), text.end());
}

std::string base64_encode_string(const unsigned char* data, std::size_t size)
{
    const std::vector<char> text = base64_encode(data, size);
    return std::string(text.begin(), text.end());
}

std::vector<char> base64_decode(const std::vector<char>& text)
{
    return decode(text.data(), text.size());
}

std::vector<char> base64_decode(const std::string& text)
{
    return decode(text.data(), text.size());
}

}  // namespace SignPad
}  // namespace TORVEX
