#pragma once

#include <xsec/enc/XSECCryptoKeyEC.hpp>

#include "crypto/CAPIKeyAccess.h"
#include "platform/openssl/OpenSsl.h"

// An EC key for xml-security-c over a token key ("CNG key"): signs with the token's private
// key, or verifies with a public key. Signatures are raw r||s in Base64.
class WinCNGCryptoKeyECDSA : public XSECCryptoKeyEC {
public:
    // privateKey signs; publicKey (its own reference is taken) verifies; either may be null.
    WinCNGCryptoKeyECDSA(Crypto::KeyHandle privateKey, EVP_PKEY* publicKey, bool ownsPrivateKey);
    ~WinCNGCryptoKeyECDSA() override;

    KeyType getKeyType() const override;
    const XMLCh* getProviderName() const override;
    XSECCryptoKey* clone() const override;
    bool verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                  unsigned int sigLen) const override;
    unsigned int signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                        unsigned int base64SignatureBufLen) const override;
    void loadPublicKeyBase64(const char* curveName, const char* b64, unsigned int len) override;

private:
    Crypto::KeyHandle privateKey;
    Platform::OpenSsl::EvpPkeyPtr publicKey;
    bool ownsPrivateKey;
};
