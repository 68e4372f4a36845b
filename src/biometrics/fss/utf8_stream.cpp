/*
 * Stores an optional UTF-16 text as a byte count followed by one to three bytes per unit. Neither
 * direction joins surrogate pairs, so surrogates, even lone ones, come back unit for unit. Only
 * dump goes through utf16_to_utf8, which joins pairs for display.
 */
#include "biometrics/fss/utf8_stream.h"

#include <ostream>
#include <vector>

#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/utf16_text.h"
#include "biometrics/fss/varint.h"

namespace florentis {

std::unique_ptr<stream> utf8_stream::create(std::uint32_t id)
{
    return std::make_unique<utf8_stream>(id);
}

int utf8_stream::encode(byte_queue& out) const
{
    if (!m_value || m_value->empty()) {
        write_varint32(out, 0);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    // Three bytes is the most one unit takes, so the buffer does not grow in the loop.
    bytes.reserve(m_value->size() * 3);
    for (const char16_t unit : *m_value) {
        if (unit < 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(unit));
        } else if (unit < 0x800) {
            bytes.push_back(static_cast<std::uint8_t>(0xC0 | (unit >> 6)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        } else {
            // 20AC becomes E2 82 AC: the top 4 bits, the middle 6 and the low 6.
            bytes.push_back(static_cast<std::uint8_t>(0xE0 | (unit >> 12)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        }
    }
    write_varint(out, bytes.size());
    out.put(bytes);
    return 0;
}

int utf8_stream::decode(byte_queue& in)
{
    std::uint32_t length = 0;
    if (!read_varint32(in, length) || length > in.count())
        return 1;
    if (length == 0) {
        m_value.reset();
        return 0;
    }
    std::vector<std::uint8_t> bytes(length);
    in.get(bytes.data(), length);
    std::u16string text;
    text.reserve(length);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text += static_cast<char16_t>(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            // A sequence cut off by the end of the payload fails the decode; m_value keeps its
            // former text, since it is assigned only after the loop.
            if (i + 1 >= bytes.size())
                return 1;
            text += static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            if (i + 2 >= bytes.size())
                return 1;
            // The shift also carries the lead's marker bits above bit 15, and the cast drops them:
            // E2 82 AC gives 0xE20AC, then 20AC.
            text += static_cast<char16_t>((lead << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            i += 3;
        } else {
            i += 1;  // a stray continuation byte or a lead of four or more bytes
        }
    }
    m_value = std::move(text);
    return 0;
}

void utf8_stream::dump(std::ostream& out) const
{
    if (!m_value)
        out << "value=<null>\n";
    else
        out << "value=\"" << utf16_to_utf8(*m_value) << "\"\n";
}

}  // namespace florentis
