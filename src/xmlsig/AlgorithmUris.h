#pragma once

#include <xercesc/util/XercesDefs.hpp>

// The algorithm URIs of xml-security-c for the numbers the engine works with.

// Digest methods by hash type (1 SHA-1, 2 MD5, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512);
// SHA-1 for any other number.
const XMLCh* digestMethodUri(int hashType);

// Canonicalization codes as xml-security-c numbered them: 1 inclusive, 2 inclusive with
// comments, 3 exclusive, 4 exclusive with comments, 5 inclusive 1.1, 6 inclusive 1.1 with
// comments; 0 for an algorithm it does not know.
int canonicalizationCode(const XMLCh* uri);
// The URI of a code; null for 0 and unknown codes.
const XMLCh* canonicalizationUri(int code);

class XSECCryptoKey;

// The signature methods of xml-security-c.
enum class SignatureMethod { None, DSA, HMAC, RSA, ECDSA };

// The signature method of a key: DSA, RSA or ECDSA for public, private and pair keys of those
// kinds, HMAC for HMAC keys, None for no key and anything else.
SignatureMethod signatureMethodForKey(const XSECCryptoKey* key);

// The XML-DSig signature algorithm URI of a method with a digest (hash type); null when
// xml-security-c has none (DSA with other digests than SHA-1 and SHA-256, None).
const XMLCh* signatureMethodUri(SignatureMethod method, int hashType);
