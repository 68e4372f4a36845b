#pragma once

#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class DSIGReference;
class DSIGTransformC14n;

// The digest of a reference over the whole document without its own signature, made with the
// signature element taken out of the document for the moment, which gives the same canonical
// bytes as the enveloped-signature transform. The library evaluates that transform by listing
// every node of the document except the signature in a balanced tree and looking each one up
// again while canonicalising; on large documents that costs more than parsing them.
class EnvelopedDigest {
public:
    // True when the reference has that shape: URI "" with the enveloped-signature transform
    // first and at most one canonicalization after it (then in `canonicalization`).
    static bool isWholeDocument(const DSIGReference& reference, DSIGTransformC14n*& canonicalization);

    // The reference's digest over the signature's document without the signature: the
    // document without comments, the reference's canonicalization or the default one, its
    // digest method. Empty when the digest method is unknown.
    static std::vector<XMLByte> compute(xercesc::DOMElement* signatureElement, const DSIGReference& reference,
                                        DSIGTransformC14n* canonicalization);
};
