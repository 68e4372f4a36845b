#pragma once

#include <xsec/enc/XSECCryptoKeyEC.hpp>

typedef struct SECKEYPublicKeyStr SECKEYPublicKey;
typedef struct SECKEYPrivateKeyStr SECKEYPrivateKey;

// An elliptic-curve key held by NSS for xml-security-c's ECDSA signatures. Owns the keys
// it is given (either may be null). Signatures travel as r followed by s, base64-encoded.
class NSSCryptoKeyECDSA : public XSECCryptoKeyEC {
public:
    NSSCryptoKeyECDSA(SECKEYPublicKey* publicKey, SECKEYPrivateKey* privateKey);
    ~NSSCryptoKeyECDSA() override;

    NSSCryptoKeyECDSA(const NSSCryptoKeyECDSA&) = delete;
    NSSCryptoKeyECDSA& operator=(const NSSCryptoKeyECDSA&) = delete;

    XSECCryptoKey::KeyType getKeyType() const override;
    const XMLCh* getProviderName() const override;
    XSECCryptoKey* clone() const override;
    bool verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                  unsigned int sigLen) const override;
    unsigned int signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                        unsigned int base64SignatureBufLen) const override;
    // Keys come from NSS only: nothing is loaded.
    void loadPublicKeyBase64(const char* curveName, const char* b64, unsigned int len) override;

    // The key size in bytes as NSS reports it, 0 when unknown.
    unsigned int getKeyLength() const;

private:
    SECKEYPublicKey* publicKey;
    SECKEYPrivateKey* privateKey;
};
