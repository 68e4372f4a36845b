#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

class XSECCryptoKey;
class XSECCryptoKeyHMAC;

namespace Crypto {

class Certificate;
class CertStore;
class CMSignature;
class Hash;
class PublicKey;

// One key-store technology: the factory of certificates, stores, hashes, public keys, CMS
// objects and xml-security-c key objects. Everything a create operation returns is new and
// belongs to the caller. Platforms live for the whole process and are registered by store
// number (1 the certificate-store platform, 3 NSS) with the signing library.
class Platform {
public:
    virtual ~Platform() = default;

    // A certificate is returned even when the bytes do not decode; it then holds nothing.
    virtual Certificate* CreateCertificate(const unsigned char* der, int length) = 0;
    // A new, unopened store.
    virtual CertStore* CreateCertStore() = 0;
    // Null where the platform has no CMS implementation.
    virtual CMSignature* CreateCMSignature(int hashType, bool signingCertificateAttribute) = 0;
    // A new, started digest.
    virtual Hash* CreateHash(int hashType) = 0;
    // Null for an algorithm the platform does not offer or a certificate without key.
    virtual PublicKey* CreatePublicKey(Certificate* certificate) = 0;
    // xml-security-c key over the certificate's private key, or null.
    virtual XSECCryptoKey* CreatePrivateKeyObject(Certificate* certificate) = 0;
    // xml-security-c key over the certificate's public key, or null.
    virtual XSECCryptoKey* CreatePublicKeyObject(Certificate* certificate) = 0;
    // A new, empty HMAC key object.
    virtual XSECCryptoKeyHMAC* CreateHMACKey() = 0;
    // Sends a SOAP request; "https://" with a client certificate goes over TLS with it.
    // The response document belongs to the caller.
    virtual XERCES_CPP_NAMESPACE::DOMDocument* ExecuteSOAPRequest(Certificate* clientCertificate,
                                                                  XERCES_CPP_NAMESPACE::DOMDocument* request,
                                                                  const char* url) = 0;
    // (length+1)/2 random bytes as lower-case hex; throws XSECCryptoException on failure.
    virtual std::string GenerateRandomHex(int length) = 0;
    virtual bool IsCAPI() { return false; }
};

}  // namespace Crypto
