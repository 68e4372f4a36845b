/*
 * Starts a walk at the parent's first child, or at nothing for a null parent; the base class does
 * the matching and stepping.
 */
#include "xmlsig/XadesChildIterator.h"

#include <xercesc/dom/DOMNode.hpp>

namespace XAdES {

ChildIterator::ChildIterator(xercesc::DOMNode* parent, const XMLCh* namespaceURI, const XMLCh* localName)
    : Iterator(parent, namespaceURI, localName)
{
    ChildIterator::reset();
}

void ChildIterator::reset()
{
    current = node ? node->getFirstChild() : nullptr;
}

}  // namespace XAdES
