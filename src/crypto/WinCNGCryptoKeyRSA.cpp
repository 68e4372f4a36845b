/*
 * Offers a token's RSA key to xml-security-c for one job, signing a finished digest. Signing maps
 * the library's hash type to an OpenSSL digest id, lets the private key sign, and writes the
 * result as Base64 into the caller's buffer. A single handle stands for either kind of key, and
 * the isPrivate flag decides whether it may sign. Verification, encryption, decryption and cloning
 * throw, and the public parameters that are loaded are only stored.
 */
#include "crypto/WinCNGCryptoKeyRSA.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstdio>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSECCryptoException.hpp>

#include "crypto/CNGKeySupport.h"
#include "platform/keys/PrivateKey.h"

namespace {
// Maps the library's hash type to OpenSSL's digest id. A type outside these four, such as SHA-224,
// throws before the key is used.
int digestNidOf(XSECCryptoHash::HashType type)
{
    switch (type) {
        case XSECCryptoHash::HASH_SHA1:
            return NID_sha1;
        case XSECCryptoHash::HASH_SHA256:
            return NID_sha256;
        case XSECCryptoHash::HASH_SHA384:
            return NID_sha384;
        case XSECCryptoHash::HASH_SHA512:
            return NID_sha512;
        default:
            throw XSECCryptoException(
                XSECCryptoException::RSAError,
                "WinCNGCryptoKeyRSA:RSA Unsupported hash algorithm for RSA sign - only SHA1, sha256/384/512 supported");
    }
}
}  // namespace

WinCNGCryptoKeyRSA::WinCNGCryptoKeyRSA(Crypto::KeyHandle privateKey, bool isPrivate, bool ownsPrivateKey)
    : privateKey(std::move(privateKey)), isPrivate(isPrivate), ownsPrivateKey(ownsPrivateKey)
{
}

XSECCryptoKey::KeyType WinCNGCryptoKeyRSA::getKeyType() const
{
    // The kind follows from the flag, not from what the handle can do: a handle without isPrivate
    // is public, and no handle at all is KEY_NONE whatever the flag says.
    if (privateKey && !isPrivate)
        return KEY_RSA_PUBLIC;
    if (privateKey)
        return KEY_RSA_PRIVATE;
    return KEY_NONE;
}

const XMLCh* WinCNGCryptoKeyRSA::getProviderName() const
{
    return DSIGConstants::s_unicodeStrPROVOpenSSL;
}

XSECCryptoKey* WinCNGCryptoKeyRSA::clone() const
{
    throw XSECCryptoException(XSECCryptoException::UnsupportedError, "WinCNGCryptoKeyRSA::clone not implemented");
}

void WinCNGCryptoKeyRSA::setOAEPParams(const unsigned char* params, unsigned int length)
{
    // A null pointer or a zero length both mean no parameters, which is the fixed setting, so they
    // pass without effect; only an actual label is refused.
    if (params != nullptr && length != 0)
        throw XSECCryptoException(
            XSECCryptoException::UnsupportedError,
            "WinCNGCryptoKeyRSA::setOAEPParams - OAEP parameters are not supported by Windows CNG");
}

void WinCNGCryptoKeyRSA::setMGF(int mgf)
{
    // Only 1, the value getMGF returns, is accepted. Nothing needs storing because the setting
    // cannot change.
    if (mgf != 1)
        throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                                  "WinCNGCryptoKeyRSA::setMGF - Windows CNG does not support pluggable MGF for OAEP");
}

bool WinCNGCryptoKeyRSA::verifySHA1PKCS1Base64Signature(const unsigned char*, unsigned int, const char*, unsigned int,
                                                        XSECCryptoHash::HashType) const
{
    // Only private token keys are ever built; verification goes through public-key objects.
    throw XSECCryptoException(XSECCryptoException::UnsupportedError, "WinCNGCryptoKeyRSA::importKey not implemented");
}

unsigned int WinCNGCryptoKeyRSA::signSHA1PKCS1Base64Signature(unsigned char* hashBuf, unsigned int hashLen,
                                                              char* base64SignatureBuf,
                                                              unsigned int base64SignatureBufLen,
                                                              XSECCryptoHash::HashType type) const
{
    // A key marked as public is refused just like a missing one, so holding a handle is not enough
    // to sign.
    if (!privateKey || !isPrivate)
        throw XSECCryptoException(XSECCryptoException::RSAError,
                                  "WinCNGCryptoKeyRSA - Attempt to sign data with NULL key");
    // The caller's type alone chooses the algorithm, so it has to fit the digest: 32 bytes go with
    // HASH_SHA256. The EC key goes by the digest's length instead.
    const int nid = digestNidOf(type);
    std::vector<unsigned char> signature;
    std::string error;
    if (!privateKey->signDigest(nid, hashBuf, hashLen, signature, &error)) {
        char text[128];
        std::snprintf(text, sizeof text, "WinCNGCryptoKeyRSA - NCryptSignHash failed secStatus=0x%x", 0x80090027u);
        throw XSECCryptoException(XSECCryptoException::RSAError, text);
    }
    // The result counts Base64 characters, not signature bytes: a 256-byte signature from a
    // 2048-bit key takes at least 344 characters, and the caller's buffer must allow for that.
    const int written = CNGKeySupport::encodeBase64(signature, base64SignatureBuf, base64SignatureBufLen);
    if (written < 0)
        throw XSECCryptoException(XSECCryptoException::RSAError, "WinCNGCryptoKeyRSA - signature buffer too small");
    return static_cast<unsigned int>(written);
}

unsigned int WinCNGCryptoKeyRSA::privateDecrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int,
                                                PaddingType, const XMLCh*, const XMLCh*, unsigned char*,
                                                unsigned int) const
{
    throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                              "WinCNGCryptoKeyRSA::privateDecrypt not implemented");
}

unsigned int WinCNGCryptoKeyRSA::publicEncrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int,
                                               PaddingType, const XMLCh*, const XMLCh*, unsigned char*,
                                               unsigned int) const
{
    throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                              "WinCNGCryptoKeyRSA::publicEncrypt not implemented");
}

unsigned int WinCNGCryptoKeyRSA::getLength() const
{
    // The size is tested while it is still signed; a negative value would turn into a huge length
    // in the cast below.
    if (!privateKey || privateKey->bits() <= 0)
        throw XSECCryptoException(XSECCryptoException::RSAError, "WinCAPI:RSA - Error determining key size");
    // Whole bytes, rounded down: 2048 bits give 256.
    return static_cast<unsigned int>(privateKey->bits()) / 8;
}

void WinCNGCryptoKeyRSA::loadPublicModulusBase64BigNums(const char* b64, unsigned int len)
{
    modulus = CNGKeySupport::decodeBase64(b64, len);
    // XML signatures carry big numbers with the most significant byte first; the reversal puts the
    // least significant first, so the bytes 12 34 are kept as 34 12.
    std::reverse(modulus.begin(), modulus.end());
}

void WinCNGCryptoKeyRSA::loadPublicExponentBase64BigNums(const char* b64, unsigned int len)
{
    exponent = CNGKeySupport::decodeBase64(b64, len);
    // Same reversal as for the modulus. The usual exponent 65537, bytes 01 00 01, reads the same
    // both ways, so it cannot show which order is in use.
    std::reverse(exponent.begin(), exponent.end());
}

void WinCNGCryptoKeyRSA::loadParamsFromKey()
{
    throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                              "WinCNGCryptoKeyRSA::loadParamsFromKey not implemented");
}
