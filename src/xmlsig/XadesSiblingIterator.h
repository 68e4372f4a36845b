#pragma once

#include "xmlsig/XadesIterator.h"

namespace XAdES {

// Matching elements among the siblings that follow a node.
class SiblingIterator : public Iterator {
public:
    SiblingIterator(xercesc::DOMNode* start, const XMLCh* namespaceURI, const XMLCh* localName);
    void reset() override;
};

}  // namespace XAdES
