#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

class DSIGKeyInfoX509;
class DSIGSignature;
class XENCEncryptedKey;
struct XmlRequest;

namespace Crypto {
class Certificate;
}

// Writes the ds:KeyInfo of new signatures and encrypted keys from a certificate, element by
// element as the request's options ask: 20 X509SubjectName, 19 X509IssuerSerial (decimal
// serial number), 22 KeyValue (RSA; DSA and EC in signatures only), 23 X509SKI, 21
// X509Certificate (with 35, in signatures, also an Id and a signed Reference to it), 24
// X509CRL. The X509Data element is made at the first of 20, 19, 23, 21, 24 that applies, so it
// stands before the KeyValue only with 20 or 19. Base64 values carry line breaks unless
// option 51 is set; key values are one-line CryptoBinary texts. A value the certificate
// cannot give (no DER, no CRL, no key, no SKI) leaves its element out.

// A new, empty X509Data in the signature's ds:KeyInfo (made when missing); the signature's
// KeyInfo list owns it.
DSIGKeyInfoX509* appendKeyInfoX509Data(DSIGSignature* signature);

// False (nothing written) without certificate or signature.
bool buildSignatureKeyInfo(Crypto::Certificate* certificate, DSIGSignature* signature, const XmlRequest& request,
                           const std::string& idAttributeName);

// The same for a recipient's encrypted key: RSA key values only, X509Certificate always
// plain. False without certificate or encrypted key.
bool buildEncryptionKeyInfo(Crypto::Certificate* certificate, XENCEncryptedKey* encryptedKey,
                            const XmlRequest& request);

// Appends an X509Certificate holding base64Certificate to x509Data, with the attribute
// idAttributeName set to a new UUID, and, when signature is given, a Reference "#<UUID>" to
// it with the digest of hashType (Crypto::HashType numbers) and no Type, so the certificate
// element is signed too. The signature must know idAttributeName as an Id attribute.
void appendReferencedX509Certificate(DSIGKeyInfoX509* x509Data, const XMLCh* base64Certificate,
                                     DSIGSignature* signature, int hashType, const std::string& idAttributeName);
