#include "xmlsig/DocumentIds.h"

#include <algorithm>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

DocumentIds::DocumentIds(const DOMDocument* document, const std::vector<std::string>& idNames)
{
    if (!document || !document->getDocumentElement())
        return;
    // The names compared as the parser's own strings: a large document has an attribute per
    // record, and transcoding each name would cost more than the rest of the walk.
    std::vector<XMLChText> names;
    for (const std::string& name : idNames)
        if (!name.empty())
            names.emplace_back(name);
    const auto isIdName = [&](const XMLCh* name) {
        return name && std::any_of(names.begin(), names.end(),
                                   [&](const XMLChText& known) { return XMLString::equals(name, known.get()); });
    };
    const XMLChText timeStampName("XMLTimeStamp");
    // Depth first without recursion: a hostile document may nest very deeply. An XML time
    // stamp carries a whole signed document of its own (checked in a copy of its own), so the
    // same Id in two time stamps is no ambiguity; the same Id inside and outside one is.
    struct Pending {
        const DOMElement* element;
        bool inTimeStamp;
    };
    std::vector<Pending> pending{{document->getDocumentElement(), false}};
    while (!pending.empty()) {
        const auto [element, inTimeStamp] = pending.back();
        pending.pop_back();
        const DOMNamedNodeMap* attributes = element->getAttributes();
        for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            if (!attribute->isId() && !isIdName(attribute->getName()) && !isIdName(attribute->getLocalName()))
                continue;
            const XMLCh* value = attribute->getValue();
            const auto [known, fresh] = elements.emplace(std::u16string_view(value, XMLString::stringLen(value)),
                                                         Carrier{element, inTimeStamp});
            if (fresh || known->second.element == element)
                continue;
            if ((!inTimeStamp || !known->second.onlyInTimeStamps) && firstDuplicate.empty())
                firstDuplicate = known->first.empty() ? std::string("(empty)") : utf8Text(value);
        }
        const bool childrenInTimeStamp = inTimeStamp || XMLString::equals(element->getLocalName(), timeStampName.get());
        for (const DOMElement* child = element->getLastElementChild(); child;
             child = child->getPreviousElementSibling())
            pending.push_back({child, childrenInTimeStamp});
    }
}

const DOMElement* DocumentIds::element(const std::string& value) const
{
    const XMLChText text(value);
    const auto found = elements.find(std::u16string_view(text.get(), XMLString::stringLen(text.get())));
    return found == elements.end() ? nullptr : found->second.element;
}

std::string DocumentIds::describeTarget(const std::string& uri) const
{
    if (uri.empty() || uri == "#xpointer(/)")
        return "the whole document";
    if (uri[0] != '#')
        return "data outside the document";
    std::string name = uri.substr(1);
    const std::string idPointer = "xpointer(id('";
    if (name.compare(0, idPointer.size(), idPointer) == 0 && name.size() > idPointer.size() + 3)
        name = name.substr(idPointer.size(), name.size() - idPointer.size() - 3);
    const DOMElement* target = element(name);
    return target ? describe(target) : "no element";
}

std::string DocumentIds::describe(const DOMElement* element)
{
    std::string position;
    for (const DOMElement* at = element;
         at && at->getParentNode() && at->getParentNode()->getNodeType() == DOMNode::ELEMENT_NODE;) {
        int index = 0;
        for (const DOMElement* sibling = at->getPreviousElementSibling(); sibling;
             sibling = sibling->getPreviousElementSibling())
            ++index;
        position = "/" + std::to_string(index) + position;
        at = static_cast<const DOMElement*>(at->getParentNode());
    }
    return "<" + utf8Text(element->getTagName()) + "> at " + (position.empty() ? std::string("/") : position);
}
