#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class DSIGSignature;
class XSECCryptoKey;

// A cheaper way to the same "valid" answer as DSIGSignature::verify() for loaded signatures.
// The library evaluates an enveloped-signature transform by listing every node of the document
// except the signature in a balanced tree and looking each node up again while canonicalising;
// on large documents that costs more than parsing them. Here the signature element is taken out
// of its document for the moment its reference is digested, which gives the same canonical
// bytes. A reference to an element of the document ("#name", without transforms or with one
// C14N 1.0 canonicalization) and a SignedInfo canonicalised by C14N 1.0 without comments are
// canonicalised by our own canonicalizer, byte for byte as the library would, without its
// per-node text conversions; every other reference is checked by the library itself, and the
// signature value by the library's hash and key. Only a full success is an answer: whenever a
// digest differs, a reference has another shape (manifests, other URIs or transforms) or
// anything throws, the caller runs verify(), whose verdict, messages and exceptions then stand
// unchanged.
class QuickSignatureCheck {
public:
    // True only when every reference digest and the signature value verify. `key` is the
    // verification key given to the signature (nullptr: the library finds its own).
    static bool confirmsValid(DSIGSignature& signature, xercesc::DOMElement* signatureElement,
                              const XSECCryptoKey* key);
};
