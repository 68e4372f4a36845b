/*
 * Turns hex text into bytes or a byte_queue and back, so that container tests can state their data
 * as readable text. Reading ignores spaces; writing gives upper-case pairs with one space between,
 * so a text to compare with must have that form.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "biometrics/fss/byte_queue.h"

// Hex texts for the byte vectors of the container tests ("46 53 A0" or "4653A0").
namespace FssBytes {

inline std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Two digits make one byte; an odd last digit is dropped, so "46 5" gives the single byte
    // 0x46.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline florentis::byte_queue queueOf(const std::string& hex)
{
    florentis::byte_queue q;
    q.put(fromHex(hex));
    return q;
}

inline std::string hexOf(const florentis::byte_queue& q)
{
    return toHex(q.copy());
}

}  // namespace FssBytes
