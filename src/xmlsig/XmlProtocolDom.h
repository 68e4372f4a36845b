#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// DOM helpers of the XML time-stamp protocol's readers and writers.
namespace XmlProtocolDom {

// The first element below root (all descendants, document order) with that namespace and
// local name; null when none.
xercesc::DOMElement* findDescendant(xercesc::DOMElement* root, const char* namespaceUri, const char* localName);

// The value of the element's first child node (UTF-8); empty without one.
std::string firstChildText(xercesc::DOMElement* element);

// An attribute in no namespace (UTF-8); empty when absent.
std::string attribute(xercesc::DOMElement* element, const char* name);

// New elements "ts:<name>" (protocol namespace) and "ds:<name>" (XML-DSig).
xercesc::DOMElement* createTsElement(xercesc::DOMDocument* document, const char* localName);
xercesc::DOMElement* createDsElement(xercesc::DOMDocument* document, const char* localName);

// Appends a text node with text to element.
void appendText(xercesc::DOMElement* element, const std::string& text);

// True for texts of decimal digits with an optional leading sign.
bool isDecimalInteger(const std::string& text);

}  // namespace XmlProtocolDom
