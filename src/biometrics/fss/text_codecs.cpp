/*
 * Converts bytes to and from Base64 and hex, with one template body for narrow and UTF-16 text.
 * The encoders write a fixed layout, while the Base64 reader skips whatever is outside its
 * alphabet and the hex reader stops there. base64_text_length repeats the line arithmetic of
 * base64_to_text, so the two have to change together.
 */
#include "biometrics/fss/text_codecs.h"

namespace florentis {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char k_hex[] = "0123456789ABCDEF";
// Gives 76 characters a line; the divisions by 76 below depend on this value.
constexpr std::size_t k_groups_per_line = 19;

// A negative char arrives as a huge unsigned value and so falls through to -1.
int base64_value(std::uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<int>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int hex_value(std::uint32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace

std::size_t base64_text_length(std::size_t length)
{
    if (length == 0)
        return 0;
    const std::size_t groups = length / 3;
    // Counts the line break after a last line that may be empty: 57 bytes are 19 groups, so 76
    // characters and two CR LF pairs, 80 in all.
    const std::size_t lines = groups * 4 / 76 + 1;
    return groups * 4 + 2 * lines + (length % 3 ? 4 : 0);
}

template <typename CharT>
void base64_to_text(const std::uint8_t* bytes, std::size_t length, basic_text_builder<CharT>& out)
{
    if (!bytes || length == 0)
        return;
    const std::size_t groups = length / 3;
    const std::size_t lines = groups * 4 / 76;
    CharT line[k_groups_per_line * 4 + 2];
    const std::uint8_t* p = bytes;
    // Runs once more than there are full lines. The last pass takes the leftover groups, possibly
    // none, and still writes CR LF, so a padded tail stands on a line of its own: 4 bytes give
    // four characters, CR LF, then four more.
    for (std::size_t i = 0; i <= lines; ++i) {
        const std::size_t in_line = i < lines ? k_groups_per_line : groups - k_groups_per_line * lines;
        std::size_t n = 0;
        for (std::size_t g = 0; g < in_line; ++g, p += 3) {
            const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
            line[n++] = static_cast<CharT>(k_alphabet[(v >> 18) & 0x3F]);
            line[n++] = static_cast<CharT>(k_alphabet[(v >> 12) & 0x3F]);
            line[n++] = static_cast<CharT>(k_alphabet[(v >> 6) & 0x3F]);
            line[n++] = static_cast<CharT>(k_alphabet[v & 0x3F]);
        }
        line[n++] = CharT('\r');
        line[n++] = CharT('\n');
        out.append(line, n);
    }
    const std::size_t rest = length - groups * 3;
    if (rest == 0)
        return;
    // p[1] is read only when a second byte exists. The single byte 0x46 gives the values 17 and
    // 32, hence Rg==.
    const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 16) | (rest == 2 ? p[1] << 8 : 0);
    CharT tail[4] = {static_cast<CharT>(k_alphabet[(v >> 18) & 0x3F]), static_cast<CharT>(k_alphabet[(v >> 12) & 0x3F]),
                     rest == 2 ? static_cast<CharT>(k_alphabet[(v >> 6) & 0x3F]) : CharT('='), CharT('=')};
    out.append(tail, 4);
}

template <typename CharT>
void base64_from_text(const CharT* text, std::size_t length, std::vector<std::uint8_t>& out)
{
    if (!text)
        return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = base64_value(static_cast<std::uint32_t>(text[i]));
        // Line breaks and = are skipped alike; the number of characters held at the end decides
        // the last bytes.
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++held == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            held = 0;
        }
    }
    // Three leftover characters carry 18 bits, two bytes and 2 spare; two carry 12, one byte and 4
    // spare. For Rg the bits are 0x460, and shifting by 4 gives 0x46. A single one holds just 6
    // bits and is dropped.
    if (held == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (held == 2) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    }
    out = std::move(bytes);
}

template <typename CharT>
const CharT* hex_from_text(const CharT* text, std::uint8_t* out, std::size_t& count)
{
    std::size_t written = 0;
    if (text) {
        while (written < count && text[0] != CharT(0)) {
            const int high = hex_value(static_cast<std::uint32_t>(text[0]));
            if (high < 0)
                break;
            // text[0] was a digit, so in terminated text this reads the terminator at worst, which
            // ends the loop. For 465 one byte is written and the returned pointer is at the 5.
            const int low = hex_value(static_cast<std::uint32_t>(text[1]));
            if (low < 0)
                break;
            out[written++] = static_cast<std::uint8_t>(high << 4 | low);
            text += 2;
        }
    }
    count = written;
    return text;
}

template <typename CharT>
std::basic_string<CharT> hex_to_text(const std::uint8_t* bytes, std::size_t length)
{
    std::basic_string<CharT> text(length * 2, CharT('0'));
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = static_cast<CharT>(k_hex[bytes[i] >> 4]);
        text[2 * i + 1] = static_cast<CharT>(k_hex[bytes[i] & 0x0F]);
    }
    return text;
}

// The template bodies are visible only in this source file, so another character type would need
// its own lines here.
template void base64_to_text<char>(const std::uint8_t*, std::size_t, basic_text_builder<char>&);
template void base64_to_text<char16_t>(const std::uint8_t*, std::size_t, basic_text_builder<char16_t>&);
template void base64_from_text<char>(const char*, std::size_t, std::vector<std::uint8_t>&);
template void base64_from_text<char16_t>(const char16_t*, std::size_t, std::vector<std::uint8_t>&);
template const char* hex_from_text<char>(const char*, std::uint8_t*, std::size_t&);
template const char16_t* hex_from_text<char16_t>(const char16_t*, std::uint8_t*, std::size_t&);
template std::string hex_to_text<char>(const std::uint8_t*, std::size_t);
template std::u16string hex_to_text<char16_t>(const std::uint8_t*, std::size_t);

}  // namespace florentis
