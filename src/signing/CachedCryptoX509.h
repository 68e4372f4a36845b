#pragma once

#include <openssl/x509.h>

#include <xsec/enc/XSECCryptoX509.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

// The XML signature library's certificate, decoded through the process's cache of decoded
// certificates instead of anew for every signature it loads. It reads and answers as the
// library's own OpenSSL certificate does: the same Base64 reader, the same errors.
class CachedCryptoX509 : public XSECCryptoX509 {
public:
    CachedCryptoX509();
    ~CachedCryptoX509() override;
    CachedCryptoX509(const CachedCryptoX509&) = delete;
    CachedCryptoX509& operator=(const CachedCryptoX509&) = delete;

    XSECCryptoKey::KeyType getPublicKeyType() const override;
    XSECCryptoKey* clonePublicKey() const override;
    const XMLCh* getProviderName() const override;
    void loadX509Base64Bin(const char* buf, unsigned int len) override;
    safeBuffer& getDEREncodingSB() override { return m_base64; }
    const safeBuffer& getDEREncodingSB() const override { return m_base64; }

    // The decoded certificate (owned by this object), or nullptr before a load.
    X509* certificate() const { return m_certificate; }

private:
    X509* m_certificate = nullptr;
    // The Base64 text as loaded, which the library calls the DER encoding.
    safeBuffer m_base64;
};
