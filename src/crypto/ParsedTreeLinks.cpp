/*
 * Works directly on the link fields of the Xerces node implementations. Siblings form a list in
 * which the first child's previousSibling points to the last child, so appending needs no walk.
 * append relies on linksBelow having checked both ends of that list before it writes, while
 * setValue only ever fills an empty one; both use linkFirst for a first child.
 */
#include "crypto/ParsedTreeLinks.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMChildNode.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMNodeImpl.hpp>
#include <xercesc/dom/impl/DOMParentNode.hpp>
#include <xercesc/dom/impl/DOMTextImpl.hpp>

using namespace xercesc;

namespace {

// The sibling links of a child the parser made: an element or a text (the library's only
// implementations of those node types); null for any other node.
DOMChildNode* siblingLinks(DOMNode* node)
{
    switch (node->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
            return &static_cast<DOMElementImpl*>(node)->fChild;
        case DOMNode::TEXT_NODE:
            return &static_cast<DOMTextImpl*>(node)->fChild;
        default:
            return nullptr;
    }
}

// The links of the last child below first, the first child of a parent: the first child's
// previous sibling is the last child.
DOMChildNode* lastLinks(DOMNode* first)
{
    // Null when either end of the list is of another kind or the first child has no link to a last
    // one.
    DOMChildNode* firstLinks = siblingLinks(first);
    return firstLinks && firstLinks->previousSibling ? siblingLinks(firstLinks->previousSibling) : nullptr;
}

// Makes child, already owned, the only child of children.
void linkFirst(DOMParentNode& children, DOMNodeImpl& node, DOMChildNode& links, DOMNode* child)
{
    // A lone child is also the last, so it points back to itself. The first-child flag lets the
    // library tell that this link is no real previous sibling and report none.
    children.fFirstChild = child;
    node.isFirstChild(true);
    links.previousSibling = child;
}

}  // namespace

bool ParsedTreeLinks::linksBelow(const DOMNode* parent)
{
    if (parent == nullptr || parent->getNodeType() != DOMNode::ELEMENT_NODE)
        return false;
    DOMNode* first = static_cast<const DOMElementImpl*>(parent)->fParent.fFirstChild;
    // An empty element can take a child at once; otherwise both ends must be reachable, since
    // append writes to both.
    return first == nullptr || lastLinks(first) != nullptr;
}

bool ParsedTreeLinks::append(DOMNode* parent, DOMNode* child)
{
    // Every refusal comes before the first write, which is what leaves the tree unchanged on
    // false.
    if (child == nullptr || !linksBelow(parent))
        return false;
    DOMNodeImpl* node = nullptr;
    DOMChildNode* links = nullptr;
    if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
        node = &static_cast<DOMElementImpl*>(child)->fNode;
        links = &static_cast<DOMElementImpl*>(child)->fChild;
    } else if (child->getNodeType() == DOMNode::TEXT_NODE) {
        node = &static_cast<DOMTextImpl*>(child)->fNode;
        links = &static_cast<DOMTextImpl*>(child)->fChild;
    } else {
        return false;
    }
    auto* element = static_cast<DOMElementImpl*>(parent);
    DOMParentNode& children = element->fParent;
    node->fOwnerNode = element;
    node->isOwned(true);
    // The first child's previous sibling is the last child.
    if (DOMNode* first = children.fFirstChild) {
        DOMChildNode* firstLinks = siblingLinks(first);
        // Read before it is overwritten below. Appending B after a lone A gives A.next = B,
        // B.previous = A and A.previous = B; here last is A itself.
        DOMNode* last = firstLinks->previousSibling;
        siblingLinks(last)->nextSibling = child;
        links->previousSibling = last;
        firstLinks->previousSibling = child;
    } else {
        linkFirst(children, *node, *links, child);
    }
    children.changed();
    return true;
}

bool ParsedTreeLinks::setValue(DOMNode* attribute, const XMLCh* value)
{
    if (attribute == nullptr || attribute->getNodeType() != DOMNode::ATTRIBUTE_NODE)
        return false;
    auto* owner = static_cast<DOMAttrImpl*>(attribute);
    DOMParentNode& children = owner->fParent;
    if (children.fFirstChild != nullptr)
        return false;
    // A null value adds no text, yet the attribute still counts as specified.
    if (value != nullptr) {
        auto* text = static_cast<DOMTextImpl*>(children.fOwnerDocument->createTextNode(value));
        text->fNode.fOwnerNode = owner;
        text->fNode.isOwned(true);
        linkFirst(children, text->fNode, text->fChild, text);
        children.changed();
    }
    owner->fNode.isSpecified(true);
    return true;
}

DOMNode* ParsedTreeLinks::parentOfElement(const DOMNode* element)
{
    const DOMNodeImpl& node = static_cast<const DOMElementImpl*>(element)->fNode;
    // In a node that is not owned, fOwnerNode refers to its document rather than a parent, so the
    // flag has to be tested first.
    return node.isOwned() ? node.fOwnerNode : nullptr;
}
