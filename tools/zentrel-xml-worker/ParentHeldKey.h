#pragma once

#include <cstdint>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>

// A private RSA key that the parent process keeps: the signature library decrypts an encrypted key
// with it as with any RSA key, and each such decryption is a question to the parent
// (ParentQuestions). Signing and public-key operations are not offered.
class ParentHeldKey : public XSECCryptoKeyRSA {
public:
    // number: what the parent called the key; length: its modulus in bytes.
    ParentHeldKey(std::int64_t number, unsigned int length) : number(number), length(length) {}

    const XMLCh* getProviderName() const override;
    KeyType getKeyType() const override { return KEY_RSA_PRIVATE; }
    XSECCryptoKey* clone() const override { return new ParentHeldKey(number, length); }

    bool verifySHA1PKCS1Base64Signature(const unsigned char* hashBuf, unsigned int hashLen, const char* base64Signature,
                                        unsigned int sigLen, XSECCryptoHash::HashType type) const override;
    unsigned int signSHA1PKCS1Base64Signature(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                              unsigned int base64SignatureBufLen,
                                              XSECCryptoHash::HashType type) const override;
    // Asks the parent; throws XSECCryptoException when it does not decrypt.
    unsigned int privateDecrypt(const unsigned char* inBuf, unsigned char* plainBuf, unsigned int inLength,
                                unsigned int maxOutLength, PaddingType padding, const XMLCh* hashURI,
                                const XMLCh* mgfURI, unsigned char* params, unsigned int paramsLen) const override;
    unsigned int publicEncrypt(const unsigned char* inBuf, unsigned char* cipherBuf, unsigned int inLength,
                               unsigned int maxOutLength, PaddingType padding, const XMLCh* hashURI,
                               const XMLCh* mgfURI, unsigned char* params, unsigned int paramsLen) const override;
    unsigned int getLength() const override { return length; }
    void loadPublicModulusBase64BigNums(const char* b64, unsigned int len) override;
    void loadPublicExponentBase64BigNums(const char* b64, unsigned int len) override;

private:
    std::int64_t number;
    unsigned int length;
};
