/*
 * Decodes a certificate's Base64 text into an OpenSSL X509 by way of the shared cache and answers
 * the XML signature library's questions about its public key. Loading comes first: the key methods
 * all go through one helper that throws while no certificate is held. The object owns one X509
 * reference, which a new load or the destructor gives back.
 */
#include "signing/CachedCryptoX509.h"

#include <memory>
#include <string>
#include <vector>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyDSA.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyEC.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyRSA.hpp>
#include <xsec/enc/XSCrypt/XSCryptCryptoBase64.hpp>
#include <xsec/enc/XSECCryptoException.hpp>

#include "signing/DecodedCertificateCache.h"

namespace {

// X509_get_pubkey hands out a reference of its own, which has to be freed on every path,
// exceptions included.
struct PublicKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// caller is the name of the calling method and appears only in the message for a missing
// certificate. The result is never null; both failures throw.
std::unique_ptr<EVP_PKEY, PublicKeyFree> publicKeyOf(X509* certificate, const char* caller)
{
    if (certificate == nullptr)
        throw XSECCryptoException(XSECCryptoException::X509Error,
                                  (std::string("OpenSSL:X509 - ") + caller + " called before X509 loaded").c_str());
    std::unique_ptr<EVP_PKEY, PublicKeyFree> key(X509_get_pubkey(certificate));
    if (!key)
        throw XSECCryptoException(XSECCryptoException::X509Error,
                                  "OpenSSL:X509 - cannot retrieve public key from cert");
    return key;
}

}  // namespace

CachedCryptoX509::CachedCryptoX509() : m_base64("") {}

CachedCryptoX509::~CachedCryptoX509()
{
    // X509_free accepts null, so an object that never loaded anything needs no test.
    X509_free(m_certificate);
}

XSECCryptoKey::KeyType CachedCryptoX509::getPublicKeyType() const
{
    const auto key = publicKeyOf(m_certificate, "getPublicKeyType");
    switch (EVP_PKEY_id(key.get())) {
        case EVP_PKEY_DSA:
            return XSECCryptoKey::KEY_DSA_PUBLIC;
        case EVP_PKEY_RSA:
            return XSECCryptoKey::KEY_RSA_PUBLIC;
        case EVP_PKEY_EC:
            return XSECCryptoKey::KEY_EC_PUBLIC;
        default:
            return XSECCryptoKey::KEY_NONE;
    }
}

// The caller owns the returned key object. The EVP_PKEY is only lent to its constructor and this
// function's reference is freed on return. An unsupported key type gives null, where
// getPublicKeyType answers KEY_NONE.
XSECCryptoKey* CachedCryptoX509::clonePublicKey() const
{
    const auto key = publicKeyOf(m_certificate, "clonePublicKey");
    switch (EVP_PKEY_id(key.get())) {
        case EVP_PKEY_DSA:
            return new OpenSSLCryptoKeyDSA(key.get());
        case EVP_PKEY_RSA:
            return new OpenSSLCryptoKeyRSA(key.get());
        case EVP_PKEY_EC:
            return new OpenSSLCryptoKeyEC(key.get());
        default:
            return nullptr;
    }
}

const XMLCh* CachedCryptoX509::getProviderName() const
{
    return DSIGConstants::s_unicodeStrPROVOpenSSL;
}

void CachedCryptoX509::loadX509Base64Bin(const char* buf, unsigned int len)
{
    X509_free(m_certificate);
    // Cleared at once, because the lookup below may throw and the destructor would then free the
    // old certificate a second time.
    m_certificate = nullptr;
    // Kept by its text: the same text always decodes to the same certificate, and reading the
    // Base64 costs more than finding it again.
    m_certificate = DecodedCertificateCache::shared().find(std::string(buf, len), [&]() -> X509* {
        // The library's own reader: it takes Base64 that is not wrapped in lines.
        std::vector<unsigned char> der(std::size_t(len) + 1);
        XSCryptCryptoBase64 base64;
        base64.decodeInit();
        // Four Base64 characters carry at most three bytes, so len is always room enough for the
        // output.
        unsigned int length = base64.decode(reinterpret_cast<const unsigned char*>(buf), len, der.data(), len);
        // Appends what the decoder still holds, within the remaining room: with len 8 and 6 bytes
        // written, 2 are left.
        length += base64.decodeFinish(der.data() + length, len - length);
        // d2i_X509 advances the pointer it is given, so it gets a separate variable.
        const unsigned char* cursor = der.data();
        return length > 0 ? d2i_X509(nullptr, &cursor, static_cast<long>(length)) : nullptr;
    });
    if (m_certificate == nullptr)
        throw XSECCryptoException(XSECCryptoException::X509Error,
                                  "OpenSSL:X509 - Error translating Base64 DER encoding into OpenSSL X509 structure");
    // Copies up to the terminating null, not len characters, so buf must be null-terminated. Being
    // last, it runs only after a successful decode.
    m_base64.sbStrcpyIn(buf);
}
