#pragma once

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
