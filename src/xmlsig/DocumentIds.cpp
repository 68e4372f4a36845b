#include "xmlsig/DocumentIds.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/util/XMLString.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

const DOMElement* DocumentIds::Carrier::element() const
{
    return attribute->getOwnerElement();
}

DocumentIds::Carrier::Carrier(const DOMAttr* attribute, bool inTimeStamp)
    : attribute(attribute), inTimeStamp(inTimeStamp)
{
    const XMLCh* text = attribute->getValue();
    value = std::u16string_view(text, XMLString::stringLen(text));
    hash = std::hash<std::u16string_view>()(value);
}

DocumentIds::DocumentIds(std::vector<Carrier> found, std::vector<DOMElement*> gathered)
    : carriers(std::move(found)), gatheredElements(std::move(gathered))
{
    for (std::size_t i = 0; i < carriers.size(); ++i)
        carriers[i].order = static_cast<std::uint32_t>(i);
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
