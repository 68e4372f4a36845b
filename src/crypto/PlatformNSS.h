#pragma once

#include <mutex>

#include "crypto/Platform.h"

class NSSManager;

namespace Crypto {

// The crypto platform over Mozilla NSS: certificates and keys of the databases and tokens
// that the NSS manager opened. Registered under store number 3.
//
// Made with startsNss, the platform brings NSS up (NSSManager::StartUp) when it is first
// asked for anything, so that a process whose requests never reach NSS (a verification whose
// certificate the system stores hold, say) spends nothing on it: NSS opens and rewrites its
// databases and loads its token modules. Until then, and for good when NSS cannot be brought
// up, it offers nothing (every factory answers null, the random text is empty). Made without,
// it expects NSS to be up already.
class PlatformNSS : public Platform {
public:
    explicit PlatformNSS(bool startsNss = false);

    // The NSS manager, brought up first when this platform starts NSS; null when NSS is not up.
    NSSManager* manager();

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

private:
    bool ready();

    const bool startsNss;
    std::once_flag startOnce;
    bool started = false;
};

}  // namespace Crypto
