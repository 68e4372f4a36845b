#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace Crypto {
class Certificate;
class CertStore;
}  // namespace Crypto

// Finds the certificate a ds:KeyInfo names in the personal certificate stores of every
// registered platform (ascending store number), in two passes: the first looks only in the
// stores; the second, unless storesOnly (decryption needs a key from a store), falls back to
// a certificate embedded in an X509Certificate element. A new certificate that the caller
// deletes, or null. searchFlag is option 46 (issuer-name order of the store searches).
Crypto::Certificate* findCertificateForKeyInfo(xercesc::DOMElement* keyInfo, bool storesOnly, bool searchFlag);

// One platform's store (not yet opened; it is opened with type 0) examined for keyInfo, in
// this order: X509Certificate (SHA-1 of the DER; in pass 2 without storesOnly the embedded
// certificate itself), RSAKeyValue, DSAKeyValue and ECKeyValue (not with storesOnly),
// X509IssuerSerial, X509SKI, X509SubjectName. firstPass is true in pass 1. Returns a copy of the first match
// (the caller owns it), or null.
Crypto::Certificate* matchKeyInfoInStore(xercesc::DOMElement* keyInfo, bool storesOnly, Crypto::CertStore* store,
                                         bool searchFlag, bool firstPass);
