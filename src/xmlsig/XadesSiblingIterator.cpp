/*
 * Starts a walk at the node after `start`, so `start` itself is not among the results.
 */
#include "xmlsig/XadesSiblingIterator.h"

#include <xercesc/dom/DOMNode.hpp>

namespace XAdES {

SiblingIterator::SiblingIterator(xercesc::DOMNode* start, const XMLCh* namespaceURI, const XMLCh* localName)
    : Iterator(start, namespaceURI, localName)
{
    SiblingIterator::reset();
}

void SiblingIterator::reset()
{
    current = node ? node->getNextSibling() : nullptr;
}

}  // namespace XAdES
