#pragma once

#include "crypto/Platform.h"

namespace Crypto {

// The crypto platform over Mozilla NSS: certificates and keys of the databases and tokens
// that the NSS manager opened. Registered under store number 3 once NSS is up.
class PlatformNSS : public Platform {
public:
    Certificate* CreateCertificate(const unsigned char* der, int length) override;
    CertStore* CreateCertStore() override;
    CMSignature* CreateCMSignature(int hashType, bool signingCertificateAttribute) override;
    Hash* CreateHash(int hashType) override;
    PublicKey* CreatePublicKey(Certificate* certificate) override;
    XSECCryptoKey* CreatePrivateKeyObject(Certificate* certificate) override;
    XSECCryptoKey* CreatePublicKeyObject(Certificate* certificate) override;
    XSECCryptoKeyHMAC* CreateHMACKey() override;
    XERCES_CPP_NAMESPACE::DOMDocument* ExecuteSOAPRequest(Certificate* clientCertificate,
                                                          XERCES_CPP_NAMESPACE::DOMDocument* request,
                                                          const char* url) override;
    std::string GenerateRandomHex(int length) override;
    bool IsCAPI() override { return false; }
};

}  // namespace Crypto
