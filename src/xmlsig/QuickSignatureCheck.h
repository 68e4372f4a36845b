#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class DSIGSignature;
class XSECCryptoKey;

// The verification of a loaded signature by its references' digests and its signature value,
// as DSIGSignature::verify() makes it, with its messages, but cheaper and wider where the
// library falls short:
//  - the library evaluates an enveloped-signature transform by listing every node of the
//    document except the signature in a balanced tree and looking each node up again while
//    canonicalising, and its canonicalization costs every namespace in scope at every element;
//    on large documents that costs more than parsing them. References to the whole document
//    without the signature, to an element the table of Ids names (without transforms or with
//    one C14N 1.0 or exclusive canonicalization) and to what the XPath forms of signatures from
//    outside select (XPathSelection) are canonicalised by our own canonicalizer, byte for byte
//    as the library would, and their digests are the answer;
//  - its XPath engine sorts the nodes it is given, which grows faster than the document: the
//    XPath forms are evaluated in one walk, and any XPath left to the engine is charged to the
//    request's work budget by the nodes it is given first;
//  - its check of the SignedInfo leaves out the PrefixList of an exclusive canonicalization,
//    which is honoured here.
// Every other reference is digested by the library, and the signature value checked by the
// library's hash and key.
class QuickSignatureCheck {
public:
    // True only when every reference digest and the signature value verify. `key` is the
    // verification key given to the signature (nullptr: the library finds its own). Anything
    // thrown answers false.
    static bool confirmsValid(DSIGSignature& signature, xercesc::DOMElement* signatureElement,
                              const XSECCryptoKey* key);

    // The verdict, with in `errors` the library's messages: a line for each reference that
    // fails ("Reference URI=... failed to verify"), the work budget's refusal when it was passed,
    // and "Validation of <SignedInfo> failed". Throws what the library throws.
    static bool verify(DSIGSignature& signature, xercesc::DOMElement* signatureElement, const XSECCryptoKey* key,
                       std::string& errors);
};
