#pragma once

#include <openssl/evp.h>

#include <vector>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>

#include "crypto/CAPIKeyAccess.h"

// An RSA key for xml-security-c over a token key ("CNG key"): PKCS#1 v1.5 signatures with
// the token's private key, in Base64. Decryption, encryption and verification with a public
// key are not offered.
class WinCNGCryptoKeyRSA : public XSECCryptoKeyRSA {
public:
    WinCNGCryptoKeyRSA(Crypto::KeyHandle privateKey, bool isPrivate, bool ownsPrivateKey);
    ~WinCNGCryptoKeyRSA() override = default;

    KeyType getKeyType() const override;
    const XMLCh* getProviderName() const override;
    XSECCryptoKey* clone() const override;
    bool verifySHA1PKCS1Base64Signature(const unsigned char* hashBuf, unsigned int hashLen, const char* base64Signature,
                                        unsigned int sigLen, XSECCryptoHash::HashType type) const override;
    unsigned int signSHA1PKCS1Base64Signature(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                              unsigned int base64SignatureBufLen,
                                              XSECCryptoHash::HashType type) const override;
    unsigned int privateDecrypt(const unsigned char* inBuf, unsigned char* plainBuf, unsigned int inLength,
                                unsigned int maxOutLength, PaddingType padding, const XMLCh* hashURI,
                                const XMLCh* mgfURI, unsigned char* params, unsigned int paramsLen) const override;
    unsigned int publicEncrypt(const unsigned char* inBuf, unsigned char* cipherBuf, unsigned int inLength,
                               unsigned int maxOutLength, PaddingType padding, const XMLCh* hashURI,
                               const XMLCh* mgfURI, unsigned char* params, unsigned int paramsLen) const override;
    unsigned int getLength() const override;
    // Stored in the reversed byte order of the key blobs; nothing reads them.
    void loadPublicModulusBase64BigNums(const char* b64, unsigned int len) override;
    void loadPublicExponentBase64BigNums(const char* b64, unsigned int len) override;

    // OAEP parameters and mask generation are fixed (none; MGF1 with SHA-1).
    void setOAEPParams(const unsigned char* params, unsigned int length);
    const unsigned char* getOAEPParams() const { return nullptr; }
    unsigned int getOAEPParamsLen() const { return 0; }
    void setMGF(int mgf);
    int getMGF() const { return 1; }

    // Operations that would load the key parameters from a key handle.
    void loadParamsFromKey();

private:
    Crypto::KeyHandle privateKey;
    bool isPrivate;
    bool ownsPrivateKey;
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
};
