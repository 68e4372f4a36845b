/*
 * Xerces helpers that find and read elements and build prefixed ones for the time-stamp protocol
 * code. The readers accept a null element and answer null or an empty string, so a lookup can be
 * passed straight into a read. New elements belong to the document but have no place in its tree
 * until the caller appends them.
 */
#include "xmlsig/XmlProtocolDom.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace XmlProtocolDom {

DOMElement* findDescendant(DOMElement* root, const char* namespaceUri, const char* localName)
{
    if (!root)
        return nullptr;
    DOMNodeList* list = root->getElementsByTagNameNS(XMLChText(namespaceUri), XMLChText(localName));
    return list->getLength() ? static_cast<DOMElement*>(list->item(0)) : nullptr;
}

std::string firstChildText(DOMElement* element)
{
    if (!element || !element->getFirstChild())
        return {};
    // If a comment splits the text, only the part before it is returned.
    return utf8Text(element->getFirstChild()->getNodeValue());
}

std::string attribute(DOMElement* element, const char* name)
{
    return element ? utf8Text(element->getAttribute(XMLChText(name))) : std::string();
}

DOMElement* createTsElement(DOMDocument* document, const char* localName)
{
    return document->createElementNS(XMLChText(XmlNames::timeStampProtocol), XMLChText(std::string("ts:") + localName));
}

DOMElement* createDsElement(DOMDocument* document, const char* localName)
{
    return document->createElementNS(XMLChText(XmlNames::dsig), XMLChText(std::string("ds:") + localName));
}

void appendText(DOMElement* element, const std::string& text)
{
    element->appendChild(element->getOwnerDocument()->createTextNode(XMLChText(text)));
}

bool isDecimalInteger(const std::string& text)
{
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // "-5" is checked from index 1, while "-" and "" both leave start equal to the size and are
    // refused.
    if (start == text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace XmlProtocolDom
