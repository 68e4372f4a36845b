#pragma once

#include "xmlsig/XadesIterator.h"

namespace XAdES {

// Matching elements among the children of a node.
class ChildIterator : public Iterator {
public:
    ChildIterator(xercesc::DOMNode* parent, const XMLCh* namespaceURI, const XMLCh* localName);
    void reset() override;
};

}  // namespace XAdES
