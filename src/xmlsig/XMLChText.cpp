/*
 * Converts between UTF-8 and the XML libraries' XMLCh text, releasing each buffer to the Xerces
 * memory manager it came from.
 */
#include "xmlsig/XMLChText.h"

#include <utility>
#include <xercesc/util/PlatformUtils.hpp>

#include "signing/XmlText.h"

XMLChText::XMLChText(const std::string& utf8) : text(utf8ToXMLCh(utf8, xercesc::XMLPlatformUtils::fgMemoryManager)) {}

XMLChText::~XMLChText()
{
    if (text)
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(text);
}

// The source is left null, which the destructor accepts, so the buffer is freed once.
XMLChText::XMLChText(XMLChText&& other) noexcept : text(std::exchange(other.text, nullptr)) {}

XMLChText& XMLChText::operator=(XMLChText&& other) noexcept
{
    // The old text passes to other, whose destructor frees it.
    std::swap(text, other.text);
    return *this;
}

std::string utf8Text(const XMLCh* text)
{
    if (!text)
        return {};
    char* converted = xmlChToUtf8(text, xercesc::XMLPlatformUtils::fgMemoryManager);
    std::string out(converted);
    xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(converted);
    return out;
}

// The range picks one to four bytes, the lead byte taking the top bits and each later byte six
// more: U+20AC falls in the third range and gives E2 82 AC.
void appendCodePoint(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
