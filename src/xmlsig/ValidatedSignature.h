#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class DSIGSignature;
class SecureValidation;
class XSECProvider;

// A ds:Signature element that SecureValidation has accepted: the only way to a signature object
// of the signature library over an element from outside. Valid for as long as the document is
// not changed.
class ValidatedSignature {
public:
    xercesc::DOMElement* element() const { return signatureElement; }

    // The library's signature object over the element, not yet loaded; the provider owns it
    // (releaseSignature).
    DSIGSignature* newSignature(XSECProvider& provider) const;

private:
    friend class SecureValidation;
    explicit ValidatedSignature(xercesc::DOMElement* element) : signatureElement(element) {}

    xercesc::DOMElement* signatureElement;
};
