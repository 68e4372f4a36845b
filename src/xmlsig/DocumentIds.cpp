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
    // Each level holds the next node to look at among its siblings; the tree's first-child
    // and next-sibling links are plain reads where the element-only ones cast every node.
    // Entity references are looked through, as the element-only links do.
    struct Level {
        const DOMNode* node;
        bool inTimeStamp;
    };
    const auto visit = [&](const DOMElement* element, bool inTimeStamp) {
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
        return inTimeStamp || XMLString::equals(element->getLocalName(), timeStampName.get());
    };
    const DOMElement* root = document->getDocumentElement();
    std::vector<Level> levels{{root->getFirstChild(), visit(root, false)}};
    while (!levels.empty()) {
        Level& level = levels.back();
        const DOMNode* node = level.node;
        if (!node) {
            levels.pop_back();
            continue;
        }
        level.node = node->getNextSibling();
        const bool inTimeStamp = level.inTimeStamp;
        const DOMNode::NodeType type = node->getNodeType();
        if (type == DOMNode::ELEMENT_NODE)
            levels.push_back({node->getFirstChild(), visit(static_cast<const DOMElement*>(node), inTimeStamp)});
        else if (type == DOMNode::ENTITY_REFERENCE_NODE)
            levels.push_back({node->getFirstChild(), inTimeStamp});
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
