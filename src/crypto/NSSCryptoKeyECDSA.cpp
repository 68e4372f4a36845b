/*
 * Signs and verifies hashes with NSS elliptic-curve keys behind xml-security-c's key interface.
 * Verifying decodes the base64 text to raw bytes and passes them to PK11_Verify with the public
 * key; signing runs PK11_Sign with the private key and encodes the result into the caller's
 * buffer. The two key pointers decide what an object can do: signing or verifying throws when the
 * key it needs is null, and the destructor releases whichever keys are present.
 */
#include "crypto/NSSCryptoKeyECDSA.h"

#include <keyhi.h>
#include <pk11pub.h>

#include <new>
#include <vector>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSCrypt/XSCryptCryptoBase64.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECException.hpp>

NSSCryptoKeyECDSA::NSSCryptoKeyECDSA(SECKEYPublicKey* publicKey, SECKEYPrivateKey* privateKey)
    : publicKey(publicKey), privateKey(privateKey)
{
}

NSSCryptoKeyECDSA::~NSSCryptoKeyECDSA()
{
    if (publicKey)
        SECKEY_DestroyPublicKey(publicKey);
    if (privateKey)
        SECKEY_DestroyPrivateKey(privateKey);
}

XSECCryptoKey::KeyType NSSCryptoKeyECDSA::getKeyType() const
{
    if (publicKey && privateKey)
        return KEY_EC_PAIR;
    if (publicKey)
        return KEY_EC_PUBLIC;
    if (privateKey)
        return KEY_EC_PRIVATE;
    return KEY_NONE;
}

const XMLCh* NSSCryptoKeyECDSA::getProviderName() const
{
    return DSIGConstants::s_unicodeStrPROVNSS;
}

// The copy gets keys of its own, because each object destroys its keys in its destructor; sharing
// the pointers would release them twice. A null key stays null in the copy.
XSECCryptoKey* NSSCryptoKeyECDSA::clone() const
{
    SECKEYPublicKey* publicCopy = nullptr;
    SECKEYPrivateKey* privateCopy = nullptr;
    if (publicKey) {
        publicCopy = SECKEY_CopyPublicKey(publicKey);
        if (!publicCopy)
            throw XSECCryptoException(XSECCryptoException::MemoryError,
                                      "NSS:EC Error attempting to clone (copy) public key");
    }
    if (privateKey) {
        privateCopy = SECKEY_CopyPrivateKey(privateKey);
        if (!privateCopy) {
            // The public copy has no owner yet, so it is released by hand before the throw.
            if (publicCopy)
                SECKEY_DestroyPublicKey(publicCopy);
            throw XSECCryptoException(XSECCryptoException::MemoryError,
                                      "NSS:EC Error attempting to clone (copy) private key");
        }
    }
    return new NSSCryptoKeyECDSA(publicCopy, privateCopy);
}

bool NSSCryptoKeyECDSA::verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                                 unsigned int sigLen) const
{
    if (!publicKey)
        throw XSECCryptoException(XSECCryptoException::ECError,
                                  "NSS:EC - Attempt to validate signature with empty key");
    // Base64 shrinks when decoded, so sigLen + 4 bytes are enough: 88 characters give 64 signature
    // bytes in a buffer of 92.
    std::vector<unsigned char> raw(sigLen + 4);
    XSCryptCryptoBase64 base64;
    base64.decodeInit();
    unsigned int rawLength = base64.decode(reinterpret_cast<const unsigned char*>(base64Signature), sigLen, raw.data(),
                                           unsigned(raw.size()));
    // decodeFinish writes behind what decode produced and gets only the room that is left; both
    // counts together are the signature's length.
    rawLength += base64.decodeFinish(raw.data() + rawLength, unsigned(raw.size()) - rawLength);

    if (SECKEY_PublicKeyStrength(publicKey) == 0)
        return false;
    SECItem signature = {siBuffer, raw.data(), rawLength};
    SECItem hash = {siBuffer, hashBuf, hashLen};
    return PK11_Verify(publicKey, &signature, &hash, nullptr) == SECSuccess;
}

unsigned int NSSCryptoKeyECDSA::signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen,
                                                       char* base64SignatureBuf,
                                                       unsigned int base64SignatureBufLen) const
{
    if (!privateKey)
        throw XSECCryptoException(XSECCryptoException::ECError,
                                  "NSS:EC - Attempt to sign data using a public or un-loaded key");
    std::vector<unsigned char> raw;
    try {
        // A reported length of 0 or less counts as 0, and the caller's buffer size alone then sets
        // the room for the raw signature.
        const int needed = PK11_SignatureLen(privateKey);
        raw.resize(std::max<size_t>(base64SignatureBufLen, needed > 0 ? size_t(needed) : 0));
    } catch (const std::bad_alloc&) {
        throw XSECException(XSECException::MemoryAllocationFail);
    }
    SECItem signature = {siBuffer, raw.data(), unsigned(raw.size())};
    SECItem hash = {siBuffer, hashBuf, hashLen};
    if (PK11_Sign(privateKey, &signature, &hash) != SECSuccess)
        throw XSECCryptoException(XSECCryptoException::ECError, "NSS:EC - Error during signing operation");

    // Base64 of the signature, kept within the caller's buffer.
    std::vector<unsigned char> encoded((signature.len + 2) / 3 * 4 + signature.len / 48 + 8);
    // PK11_Sign has set signature.len to the real length. For 64 bytes, encoded holds 22 * 4 + 1 +
    // 8 = 97 bytes: 88 for the base64 text and 9 to spare.
    XSCryptCryptoBase64 base64;
    base64.encodeInit();
    unsigned int length = base64.encode(signature.data, signature.len, encoded.data(), unsigned(encoded.size()));
    length += base64.encodeFinish(encoded.data() + length, unsigned(encoded.size()) - length);
    if (length > base64SignatureBufLen)
        throw XSECCryptoException(XSECCryptoException::ECError, "NSS:EC - Error during signing operation");
    // Only length characters are copied, with no terminating null, so the caller must use the
    // returned count.
    std::copy(encoded.begin(), encoded.begin() + length, base64SignatureBuf);
    return length;
}

void NSSCryptoKeyECDSA::loadPublicKeyBase64(const char*, const char*, unsigned int) {}

unsigned int NSSCryptoKeyECDSA::getKeyLength() const
{
    if (publicKey)
        return SECKEY_PublicKeyStrength(publicKey);
    if (privateKey) {
        const int length = PK11_GetPrivateModulusLen(privateKey);
        return length > 0 ? unsigned(length) : 0;
    }
    return 0;
}
