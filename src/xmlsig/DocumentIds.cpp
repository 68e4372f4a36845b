#include "xmlsig/DocumentIds.h"

#include <algorithm>
#include <functional>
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
            const std::u16string_view text(value, XMLString::stringLen(value));
            carriers.push_back({std::hash<std::u16string_view>()(text), carriers.size(), text, element, inTimeStamp});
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

    std::sort(carriers.begin(), carriers.end(), [](const Carrier& a, const Carrier& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
    });
    // A value repeats when another element than its first carrier (in document order) carries
    // it, unless both lie in time stamps; the repeat reported is the first in document order.
    // Entries of one hash are few: each is compared with the earlier ones of its run.
    const Carrier* repeat = nullptr;
    for (std::size_t start = 0; start < carriers.size();) {
        std::size_t end = start + 1;
        while (end < carriers.size() && carriers[end].hash == carriers[start].hash)
            ++end;
        for (std::size_t i = start + 1; i < end; ++i) {
            const Carrier& other = carriers[i];
            const Carrier* first = nullptr;
            for (std::size_t j = start; j < i && !first; ++j)
                if (carriers[j].value == other.value)
                    first = &carriers[j];
            if (first && other.element != first->element && (!other.inTimeStamp || !first->inTimeStamp) &&
                (!repeat || other.order < repeat->order))
                repeat = &other;
        }
        start = end;
    }
    if (repeat)
        firstDuplicate =
            repeat->value.empty() ? std::string("(empty)") : utf8Text(std::u16string(repeat->value).c_str());
}

const DOMElement* DocumentIds::element(const std::string& value) const
{
    const XMLChText text(value);
    const std::u16string_view wanted(text.get(), XMLString::stringLen(text.get()));
    const std::size_t hash = std::hash<std::u16string_view>()(wanted);
    auto found = std::lower_bound(carriers.begin(), carriers.end(), hash,
                                  [](const Carrier& carrier, std::size_t h) { return carrier.hash < h; });
    for (; found != carriers.end() && found->hash == hash; ++found)
        if (found->value == wanted)
            return found->element;
    return nullptr;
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
