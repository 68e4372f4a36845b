#pragma once

#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class DSIGSignature;
class XSECCryptoKey;

// The same signature as DSIGSignature::sign() writes, made faster for the common shape: a
// reference over the whole document without its signature is digested with the signature
// taken out of the document (see EnvelopedDigest) instead of through the library's node list,
// and a reference "#id" to an element (without transforms, or with the enveloped-signature
// transform and a canonicalization) by our canonicalizer over that element's subtree, its
// element found in one table of the document's Ids; every other reference is digested by the library, the SignedInfo
// canonicalised and hashed by it, and the hash signed by the same key object. RSA, DSA and EC keys with a signature
// method of their kind; for any other shape (manifests, other keys) nothing is written and the caller calls sign().
class QuickSigning {
public:
    // True when the digests and the signature value are written. `madeIds` are identifiers
    // this signing gave elements in the signature, unique in the document: a reference "#id"
    // to one of them finds its element without the library's walk of the whole document.
    static bool sign(DSIGSignature& signature, xercesc::DOMElement* signatureElement, const XSECCryptoKey* key,
                     const std::vector<std::string>& madeIds = {});
};
