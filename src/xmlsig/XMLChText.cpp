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

XMLChText::XMLChText(XMLChText&& other) noexcept : text(std::exchange(other.text, nullptr)) {}

XMLChText& XMLChText::operator=(XMLChText&& other) noexcept
{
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
