/*
 * Formats bytes as fixed-width hex lines with a text column beside them.
 */
#include "biometrics/fss/hex_dump.h"

#include <iomanip>
#include <ostream>

namespace florentis {

void hex_dump(std::ostream& out, const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return;
    const auto flags = out.flags();
    const auto fill = out.fill('0');
    out << std::uppercase << std::hex;
    for (std::size_t offset = 0; offset < length; offset += 16) {
        const std::size_t line = length - offset < 16 ? length - offset : 16;
        out << std::setw(4) << offset << ":   ";
        // Runs over all 16 columns, padding the absent ones so that the text column lines up. For
        // 20 bytes the second line has offset 0010, four values and twelve blanks.
        for (std::size_t c = 0; c < 16; ++c) {
            // The cast makes the byte print as a number, not a character; setw is repeated because
            // it lasts for one output only.
            if (c < line)
                out << std::setw(2) << static_cast<unsigned>(bytes[offset + c]) << ' ';
            else
                out << "   ";
            if (c == 7 || c == 15)
                out << ' ';
        }
        out << "  ";
        for (std::size_t c = 0; c < line; ++c) {
            const std::uint8_t b = bytes[offset + c];
            out << (b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
            if (c == 7 || c == 15)
                out << ' ';
        }
        out << '\n';
    }
    out.fill(fill);
    out.flags(flags);
}

}  // namespace florentis
