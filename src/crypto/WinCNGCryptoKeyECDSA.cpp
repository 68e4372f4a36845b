/*
 * Signs digests with a token's private key and verifies Base64 signatures with an OpenSSL public
 * key, behind the key interface of xml-security-c. Both directions pass through raw r||s bytes:
 * verification decodes the Base64 and converts the pair to DER for OpenSSL, while signing encodes
 * what the private key returns. A signature that does not match yields false, whereas a missing
 * key or a failed signing throws.
 */
#include "crypto/WinCNGCryptoKeyECDSA.h"

#include <openssl/objects.h>

#include <cstdio>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSECCryptoException.hpp>

#include "crypto/CNGKeySupport.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

namespace {
const char* const unsupportedHash =
    "WinCNGCryptoKeyECDSA:ECDSA Unsupported hash algorithm for RSA sign - only SHA1, sha256/384/512 supported";

// The digest of a digest length: only SHA-1 and SHA-2 digests are signed.
int digestNidOfLength(unsigned int length)
{
    // The signing interface passes no hash type, so the length has to tell: 32 bytes are signed as
    // SHA-256, while 28 bytes throw.
    switch (length) {
        case 20:
            return NID_sha1;
        case 32:
            return NID_sha256;
        case 48:
            return NID_sha384;
        case 64:
            return NID_sha512;
        default:
            throw XSECCryptoException(XSECCryptoException::ECError, unsupportedHash);
    }
}
}  // namespace

WinCNGCryptoKeyECDSA::WinCNGCryptoKeyECDSA(Crypto::KeyHandle privateKey, EVP_PKEY* publicKey, bool ownsPrivateKey)
    : privateKey(std::move(privateKey)), publicKey(Platform::OpenSsl::share(publicKey)), ownsPrivateKey(ownsPrivateKey)
{
}

WinCNGCryptoKeyECDSA::~WinCNGCryptoKeyECDSA() = default;

XSECCryptoKey::KeyType WinCNGCryptoKeyECDSA::getKeyType() const
{
    // The public key is asked first, so an object that holds both keys reports itself as public.
    if (publicKey)
        return KEY_EC_PUBLIC;
    if (privateKey)
        return KEY_EC_PRIVATE;
    return KEY_NONE;
}

const XMLCh* WinCNGCryptoKeyECDSA::getProviderName() const
{
    return DSIGConstants::s_unicodeStrPROVOpenSSL;
}

XSECCryptoKey* WinCNGCryptoKeyECDSA::clone() const
{
    throw XSECCryptoException(XSECCryptoException::UnsupportedError, "WinCNGCryptoKeyECDSA::clone not implemented");
}

bool WinCNGCryptoKeyECDSA::verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                                    unsigned int sigLen) const
{
    if (!publicKey)
        throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                                  "WinCNGCryptoKeyECDSA::importKey not implemented");
    const std::vector<unsigned char> raw = CNGKeySupport::decodeBase64(base64Signature, sigLen);
    const std::vector<unsigned char> der = Platform::OpenSsl::ecdsaRawToDer(raw);
    // An empty conversion result counts as a signature that does not match, not as an error.
    if (der.empty())
        return false;
    const Platform::OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    // Stays -1 when the context cannot be set up, so that case takes the same path as an error
    // from OpenSSL.
    int rc = -1;
    if (ctx && EVP_PKEY_verify_init(ctx.get()) > 0)
        rc = EVP_PKEY_verify(ctx.get(), der.data(), der.size(), hashBuf, hashLen);
    // OpenSSL keeps errors in a queue per thread; what a failed verification leaves there would
    // otherwise show up in later, unrelated calls.
    Platform::OpenSsl::clearErrors();
    if (rc == 1)
        return true;
    // A mismatch (0) gives false, and so does an error when the raw length is even. Only an error
    // with an odd length, such as 63 bytes, which cannot split into r and s of equal size, goes on
    // to the exception.
    if (rc == 0 || raw.size() % 2 == 0)
        return false;
    char text[128];
    std::snprintf(text, sizeof text, "WinCNGCryptoKeyECDSA - BCryptVerifySignature failed secStatus=0x%x", 0xC000000Du);
    throw XSECCryptoException(XSECCryptoException::ECError, text);
}

unsigned int WinCNGCryptoKeyECDSA::signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen,
                                                          char* base64SignatureBuf,
                                                          unsigned int base64SignatureBufLen) const
{
    if (!privateKey)
        throw XSECCryptoException(XSECCryptoException::ECError,
                                  "WinCNGCryptoKeyECDSA - Attempt to sign data with NULL key");
    // Chosen before the key is used, so an unsupported length throws without a signing attempt.
    const int nid = digestNidOfLength(hashLen);
    std::vector<unsigned char> raw;
    std::string error;
    if (!privateKey->signDigest(nid, hashBuf, hashLen, raw, &error)) {
        char text[160];
        std::snprintf(text, sizeof text, "WinCNGCryptoKeyECDSA - NCryptSignHash failed secStatus=0x%x", 0x80090027u);
        throw XSECCryptoException(XSECCryptoException::ECError, text);
    }
    const int written = CNGKeySupport::encodeBase64(raw, base64SignatureBuf, base64SignatureBufLen);
    // A negative count is taken as a result that does not fit the caller's buffer.
    if (written < 0)
        throw XSECCryptoException(XSECCryptoException::ECError, "WinCNGCryptoKeyECDSA - signature buffer too small");
    return static_cast<unsigned int>(written);
}

// Does nothing: the public key comes from the constructor alone, so a call leaves verification as
// it was.
void WinCNGCryptoKeyECDSA::loadPublicKeyBase64(const char*, const char*, unsigned int) {}
