/*
 * Points a picture text at its bytes only once their owner is in place, and compares texts by
 * content.
 */
#include "records/PictureText.h"

#include <cstring>
#include <utility>

PictureText::PictureText(std::string text)
{
    if (text.empty())
        return;
    own = std::make_shared<const std::string>(std::move(text));
    start = own->data();
    length = own->size();
}

PictureText::PictureText(const char* text) : PictureText(std::string(text != nullptr ? text : "")) {}

PictureText PictureText::within(const QByteArray& whole, int offset, int size)
{
    PictureText text;
    // Subtracting avoids an overflow of offset + size; of 10 bytes, size 4 fits at offset 6 but
    // not at 7.
    if (size <= 0 || offset < 0 || offset > whole.size() - size)
        return text;
    text.shared = whole;
    text.start = text.shared.constData() + offset;
    text.length = std::size_t(size);
    return text;
}

bool PictureText::operator==(const PictureText& other) const
{
    return length == other.length && (start == other.start || std::memcmp(start, other.start, length) == 0);
}
