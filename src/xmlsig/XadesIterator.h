#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace XAdES {

// Walks the children (ChildIterator) or following siblings (SiblingIterator) of a node for
// elements of one namespace and local name (exact comparison; a null name matches a null or
// empty one). Text, comments and other node kinds are skipped.
class Iterator {
public:
    virtual ~Iterator();
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // Back to the start of the walk.
    virtual void reset() = 0;
    // The first element of the walk when it matches, else null (only that element counts).
    xercesc::DOMElement* first();
    // The next matching element from where the walk stands, or null at the end.
    xercesc::DOMElement* next();

protected:
    Iterator(xercesc::DOMNode* node, const XMLCh* namespaceURI, const XMLCh* localName);

    xercesc::DOMNode* node;
    xercesc::DOMNode* current = nullptr;

private:
    bool matches(xercesc::DOMNode* candidate) const;

    XMLCh* namespaceURI = nullptr;
    XMLCh* localName = nullptr;
};

}  // namespace XAdES
