/*
 * Builds a printable copy of a text in one pass over its bytes, so a tab becomes \x09.
 */
#include "httpserver/HttpLog.h"

#include <cstdio>

QByteArray HttpLog::safe(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the below-0x20 test and
        // garble UTF-8 text.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}
