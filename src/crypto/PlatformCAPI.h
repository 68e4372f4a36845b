#pragma once

#include <cstdint>

#include "crypto/Platform.h"

namespace Crypto {

// The platform of the user's and the machine's certificate stores (store number 1): folder
// stores, an OpenSSL chain engine, file keys and PKCS#11 token keys.
class PlatformCAPI : public Platform {
public:
    PlatformCAPI();
    ~PlatformCAPI() override;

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
    bool IsCAPI() override { return true; }

    // The key-acquisition policy (CRYPT_ACQUIRE_*_NCRYPT_KEY_FLAG); 0 after construction.
    std::uint32_t getAcquireFlags() const { return acquireFlags; }
    void setAcquireFlags(std::uint32_t flags) { acquireFlags = flags; }
    // Sets the policy from a "use_CNG" value ("yes", "prefer", "only"; anything else 0).
    void applyCngPolicy(const std::string& useCng);

private:
    std::uint32_t acquireFlags = 0;
};

}  // namespace Crypto
