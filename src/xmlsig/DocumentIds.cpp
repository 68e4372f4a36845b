#include "xmlsig/DocumentIds.h"

#include <algorithm>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

DocumentIds::DocumentIds(const DOMDocument* document, const std::vector<std::string>& idNames)
{
    if (!document || !document->getDocumentElement())
        return;
    const auto isIdName = [&](const std::string& name) {
        return !name.empty() && std::find(idNames.begin(), idNames.end(), name) != idNames.end();
    };
    // Depth first without recursion: a hostile document may nest very deeply. An XML time
    // stamp carries a whole signed document of its own (checked in a copy of its own), so the
    // same Id in two time stamps is no ambiguity; the same Id inside and outside one is.
    struct Pending {
        const DOMElement* element;
        bool inTimeStamp;
    };
    std::map<std::string, bool> onlyInTimeStamps;
    std::vector<Pending> pending{{document->getDocumentElement(), false}};
    while (!pending.empty()) {
        const auto [element, inTimeStamp] = pending.back();
        pending.pop_back();
        const DOMNamedNodeMap* attributes = element->getAttributes();
        for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            if (!attribute->isId() && !isIdName(utf8Text(attribute->getName())) &&
                !isIdName(utf8Text(attribute->getLocalName())))
                continue;
            const std::string value = utf8Text(attribute->getValue());
            const auto known = elements.find(value);
            if (known == elements.end()) {
                elements.emplace(value, element);
                onlyInTimeStamps[value] = inTimeStamp;
            } else if (known->second != element) {
                if ((!inTimeStamp || !onlyInTimeStamps[value]) && firstDuplicate.empty())
                    firstDuplicate = value.empty() ? std::string("(empty)") : value;
            }
        }
        const bool childrenInTimeStamp = inTimeStamp || utf8Text(element->getLocalName()) == "XMLTimeStamp";
        for (const DOMElement* child = element->getLastElementChild(); child;
             child = child->getPreviousElementSibling())
            pending.push_back({child, childrenInTimeStamp});
    }
}

const DOMElement* DocumentIds::element(const std::string& value) const
{
    const auto found = elements.find(value);
    return found == elements.end() ? nullptr : found->second;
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
