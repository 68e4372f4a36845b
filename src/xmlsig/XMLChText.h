#pragma once

#include <cstdint>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

// A UTF-8 text as the XML libraries' XMLCh string, owned (from the Xerces memory manager)
// for the object's lifetime. Invalid UTF-8 throws the transcoder's exception.
class XMLChText {
public:
    explicit XMLChText(const std::string& text);
    ~XMLChText();

    XMLChText(XMLChText&& other) noexcept;
    XMLChText& operator=(XMLChText&& other) noexcept;
    XMLChText(const XMLChText&) = delete;
    XMLChText& operator=(const XMLChText&) = delete;

    const XMLCh* get() const { return text; }
    operator const XMLCh*() const { return text; }

private:
    XMLCh* text = nullptr;
};

// An XMLCh string as UTF-8; null gives empty text.
std::string utf8Text(const XMLCh* text);

// Whether two XMLCh strings hold the same text; null counts as empty, as the signature library
// compares them.
inline bool sameText(const XMLCh* a, const XMLCh* b)
{
    if (!a || !b)
        return (!a || !*a) && (!b || !*b);
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

inline bool emptyText(const XMLCh* text)
{
    return !text || !*text;
}

// One Unicode code point appended as UTF-8.
void appendCodePoint(std::string& out, std::uint32_t code);
