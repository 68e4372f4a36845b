/*
 * Provides the text and byte helpers of the pad library, most of them without state. The
 * network-card functions build on the others: the adapter bytes are written as hex text, and the
 * byte form splits the first of those texts at the dashes and parses each token back. Trimming
 * edits the caller's string in place and returns the same reference, so calls can be nested.
 */
#include "signpad/PadUtilities.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "platform/netif/NetworkInterfaces.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

std::string& trim_left(std::string& s)
{
    std::size_t n = 0;
    // The cast matters: isspace is undefined for a negative char, which bytes of UTF-8 text can
    // be.
    while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n])))
        ++n;
    s.erase(0, n);
    return s;
}

std::string& trim_right(std::string& s)
{
    std::size_t n = s.size();
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1])))
        --n;
    s.erase(n);
    return s;
}

std::string& trim(std::string& s)
{
    return trim_left(trim_right(s));
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> parts;
    std::string rest = text;
    // An empty delimiter would be found at position 0 each time and remove nothing, so the loop
    // below would never end.
    if (delimiter.empty()) {
        if (!rest.empty())
            parts.push_back(rest);
        return parts;
    }
    for (;;) {
        const std::size_t at = rest.find(delimiter);
        if (at == std::string::npos) {
            if (!rest.empty())
                parts.push_back(rest);
            return parts;
        }
        parts.push_back(rest.substr(0, at));
        // Dropping the part and its delimiter together lets two delimiters in a row yield an empty
        // part: "a--b" split at "-" gives "a", "" and "b".
        rest.erase(0, at + delimiter.size());
    }
}

std::u16string utf8_to_wide(const std::string& text)
{
    try {
        return toWide(text);
    } catch (const std::exception&) {
        // Callers see one exception type, whatever toWide threw.
        throw std::range_error("bad conversion");
    }
}

std::string wide_to_utf8(const std::u16string& text)
{
    return wideToUtf8(text);
}

std::string bytes_to_hex(const unsigned char* bytes, std::size_t count)
{
    std::string out;
    // Two hex digits and the terminating zero.
    char digits[3];
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += '-';
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

int hex_digit_value(char c)
{
    const int value = hexDigitValue(c);
    if (value < 0)
        throw std::invalid_argument(makeString("Invalid input char: ", static_cast<int>(c)));
    return value;
}

int hex_to_byte(const std::string& token)
{
    // A single digit counts as the low half: "A" gives 10, while "1A" gives 16 + 10 = 26.
    if (token.size() == 1)
        return hex_digit_value(token[0]);
    if (token.size() == 2)
        return 16 * hex_digit_value(token[0]) + hex_digit_value(token[1]);
    const std::string text = "Ivalid argument when converting hex to byte: " + token;
    logSignpad(2, text);
    throw std::invalid_argument(text);
}

std::vector<std::string> network_card_addresses()
{
    std::vector<std::string> out;
    for (const std::vector<unsigned char>& address : Platform::NetIf::ethernetAddresses())
        out.push_back(bytes_to_hex(address.data(), address.size()));
    return out;
}

std::vector<unsigned char> network_card_address_bytes()
{
    const std::vector<std::string> addresses = network_card_addresses();
    // Without an adapter the text is empty, split returns no tokens and the result is an empty
    // vector.
    const std::string first = addresses.empty() ? std::string() : addresses.front();
    std::vector<unsigned char> bytes;
    for (const std::string& token : split(first, "-")) {
        try {
            bytes.push_back(static_cast<unsigned char>(hex_to_byte(token)));
        } catch (const std::exception&) {
            const std::string text = "Can not convert token to number: token: " + token;
            logSignpad(2, text);
            throw std::runtime_error(text);
        }
    }
    return bytes;
}

std::string action_type_name(int value)
{
    static const char* const names[] = {"TIMEOUTTRIGGERED", "CONFIRMSIGNATURE", "ENDSIGNING", "CANCEL", "RETRY",
                                        "ROTATESCREEN"};
    // The bound follows the array's size, but the names are found by position, so their order must
    // match the action values.
    if (value >= 0 && value < static_cast<int>(sizeof names / sizeof names[0]))
        return names[value];
    return "unknow ACTIONTYPE";
}

}  // namespace SignPad
}  // namespace TORVEX
