/*
 * Steps through sibling nodes and hands out the elements with the wanted namespace and local name.
 * A derived class sets the start in reset; first restarts the walk there, while next goes on from
 * `current`. The names are private copies, so the caller's strings may be temporaries.
 */
#include "xmlsig/XadesIterator.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace XAdES {

namespace {

XMLCh* copyOf(const XMLCh* text)
{
    return text ? XMLString::replicate(text, XMLPlatformUtils::fgMemoryManager) : nullptr;
}

bool sameText(const XMLCh* a, const XMLCh* b)
{
    // Null and "" count as the same, so an element without a namespace matches a null name as well
    // as an empty one.
    const bool aEmpty = !a || !*a;
    const bool bEmpty = !b || !*b;
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty;
    return XMLString::equals(a, b);
}

}  // namespace

Iterator::Iterator(DOMNode* node, const XMLCh* namespaceURI, const XMLCh* localName)
    : node(node), namespaceURI(copyOf(namespaceURI)), localName(copyOf(localName))
{
}

Iterator::~Iterator()
{
    if (namespaceURI)
        XMLString::release(&namespaceURI, XMLPlatformUtils::fgMemoryManager);
    if (localName)
        XMLString::release(&localName, XMLPlatformUtils::fgMemoryManager);
}

bool Iterator::matches(DOMNode* candidate) const
{
    return sameText(candidate->getNamespaceURI(), namespaceURI) && sameText(candidate->getLocalName(), localName);
}

DOMElement* Iterator::first()
{
    reset();
    while (current && current->getNodeType() != DOMNode::ELEMENT_NODE)
        current = current->getNextSibling();
    // On a mismatch `current` stays on that element, so a following next() tests it again and then
    // moves on.
    if (!current || !matches(current))
        return nullptr;
    DOMNode* found = current;
    current = current->getNextSibling();
    return static_cast<DOMElement*>(found);
}

DOMElement* Iterator::next()
{
    while (current && (current->getNodeType() != DOMNode::ELEMENT_NODE || !matches(current)))
        current = current->getNextSibling();
    if (!current)
        return nullptr;
    DOMNode* found = current;
    // The walk moves on before the element is returned, so the caller may detach that element
    // without breaking the walk.
    current = current->getNextSibling();
    return static_cast<DOMElement*>(found);
}

}  // namespace XAdES
