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

const DOMElement* DocumentIds::Carrier::element() const
{
    return attribute->getOwnerElement();
}

DocumentIds::DocumentIds(const DOMDocument* document, const std::vector<std::string>& idNames,
                         const ElementName& gather)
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
    const XMLChText gatherNamespace(gather.namespaceUri ? gather.namespaceUri : "");
    const XMLChText gatherName(gather.localName ? gather.localName : "");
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
        if (gather.localName && XMLString::equals(element->getLocalName(), gatherName.get()) &&
            XMLString::equals(element->getNamespaceURI(), gatherNamespace.get()))
            gatheredElements.push_back(const_cast<DOMElement*>(element));
        const DOMNamedNodeMap* attributes = element->getAttributes();
        for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            if (!attribute->isId() && !isIdName(attribute->getName()) && !isIdName(attribute->getLocalName()))
                continue;
            const XMLCh* value = attribute->getValue();
            const std::u16string_view text(value, XMLString::stringLen(value));
            carriers.push_back({std::hash<std::u16string_view>()(text), text, attribute,
                                static_cast<std::uint32_t>(carriers.size()), inTimeStamp});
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
            if (first && other.element() != first->element() && (!other.inTimeStamp || !first->inTimeStamp) &&
                (!repeat || other.order < repeat->order))
                repeat = &other;
        }
        start = end;
    }
    if (repeat)
        firstDuplicate =
            repeat->value.empty() ? std::string("(empty)") : utf8Text(std::u16string(repeat->value).c_str());
}

std::pair<const DocumentIds::Carrier*, const DocumentIds::Carrier*> DocumentIds::carriersOf(
    const std::string& value) const
{
    const XMLChText text(value);
    const std::u16string_view wanted(text.get(), XMLString::stringLen(text.get()));
    const std::size_t hash = std::hash<std::u16string_view>()(wanted);
    auto found = std::lower_bound(carriers.begin(), carriers.end(), hash,
                                  [](const Carrier& carrier, std::size_t h) { return carrier.hash < h; });
    for (; found != carriers.end() && found->hash == hash; ++found)
        if (found->value == wanted)
            break;
    if (found == carriers.end() || found->hash != hash)
        return {nullptr, nullptr};
    // The rest of the hash's run: other values may share the hash.
    auto last = found;
    while (last != carriers.end() && last->hash == hash)
        ++last;
    return {&*found, &*found + (last - found)};
}

const DOMElement* DocumentIds::element(const std::string& value) const
{
    const auto range = carriersOf(value);
    return range.first ? range.first->element() : nullptr;
}

const DOMAttr* DocumentIds::soleCarrier(const std::string& value) const
{
    const auto range = carriersOf(value);
    if (!range.first)
        return nullptr;
    int count = 0;
    for (const Carrier* carrier = range.first; carrier != range.second; ++carrier)
        if (carrier->value == range.first->value)
            ++count;
    return count == 1 ? range.first->attribute : nullptr;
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

namespace {

// The elements an entity reference stands for at its own level, as the element-only sibling
// links count them: its element children and, through nested references, theirs.
int elementsIn(const DOMNode* reference)
{
    int count = 0;
    for (const DOMNode* child = reference->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE)
            ++count;
        else if (child->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE)
            count += elementsIn(child);
    }
    return count;
}

// The number of element siblings before the element (entity references looked through). The
// children are walked forward from the parent's first: the plain next-sibling link is a read,
// where each step of the element-only previous-sibling link casts the node, and the signature
// of a large document sits after hundreds of thousands of records.
int elementIndex(const DOMElement* element, const DOMNode* parent)
{
    int index = 0;
    for (const DOMNode* child = parent->getFirstChild(); child && child != element; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE)
            ++index;
        else if (child->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE)
            index += elementsIn(child);
    }
    return index;
}

}  // namespace

std::string DocumentIds::describe(const DOMElement* element)
{
    std::string position;
    for (const DOMElement* at = element;
         at && at->getParentNode() && at->getParentNode()->getNodeType() == DOMNode::ELEMENT_NODE;) {
        const DOMNode* parent = at->getParentNode();
        position = "/" + std::to_string(elementIndex(at, parent)) + position;
        at = static_cast<const DOMElement*>(parent);
    }
    return "<" + utf8Text(element->getTagName()) + "> at " + (position.empty() ? std::string("/") : position);
}
