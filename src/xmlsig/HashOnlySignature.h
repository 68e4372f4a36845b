#pragma once

#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

class DSIGSignature;
class XSECCryptoKey;

// The pieces of a detached signature over digests that the caller supplies: the digest
// method a digest text implies, the digest of the canonical SignedInfo and the
// SignatureValue, made without reading any referenced data.

// The hash method (1 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512) of a Base64
// digest text by its length: below 30 SHA-1, to 39 SHA-224, to 45 SHA-256, to 65 SHA-384,
// else SHA-512.
int hashMethodForDigestText(const std::string& digestText);

// Sets the data of element's first text child, or appends a text node when it has none.
void setElementText(xercesc::DOMElement* element, const XMLCh* text);

// The first or last descendant element of element with that namespace and local name, or
// null.
xercesc::DOMElement* firstElementByTagNameNS(xercesc::DOMElement* element, const XMLCh* namespaceUri,
                                             const XMLCh* localName);
xercesc::DOMElement* lastElementByTagNameNS(xercesc::DOMElement* element, const XMLCh* namespaceUri,
                                            const XMLCh* localName);

// The digest (or, with an HMAC key, the HMAC) under hashType of signedInfo in exclusive
// canonical form without comments, into digest. False when it cannot be made.
bool digestSignedInfo(xercesc::DOMDocument* document, xercesc::DOMElement* signedInfo,
                      std::vector<unsigned char>& digest, int hashType, const XSECCryptoKey* hmacKey);

// The SignatureValue text of the SignedInfo under key: the RSA PKCS#1 v1.5 or DSA signature
// of its digest, or the HMAC, in Base64 on one line. Empty for other keys or on failure.
std::string signatureValueText(xercesc::DOMElement* signedInfo, const XSECCryptoKey* key, int hashType);

// Signs signedInfo with key and writes the value into the first "SignatureValue" (with
// excludeDsPrefix) or "ds:SignatureValue" element below signatureElement. False when there is
// no value or no such element.
bool computeSignatureValue(DSIGSignature* signature, xercesc::DOMElement* signatureElement,
                           xercesc::DOMElement* signedInfo, const XSECCryptoKey* key, int hashType,
                           bool excludeDsPrefix);
