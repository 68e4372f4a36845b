/*
 * Translates between the engine's numeric codes, key types and the algorithm URIs that
 * xml-security-c defines. For a signature, signatureMethodForKey first derives the method from the
 * key, and signatureMethodUri then combines it with a hash type. The returned URIs are the
 * library's own strings, so callers must not free them, and the library must be initialised before
 * they are asked for.
 */
#include "xmlsig/AlgorithmUris.h"

#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>

const XMLCh* digestMethodUri(int hashType)
{
    switch (hashType) {
        case 2:
            return DSIGConstants::s_unicodeStrURIMD5;
        case 3:
            return DSIGConstants::s_unicodeStrURISHA224;
        case 4:
            return DSIGConstants::s_unicodeStrURISHA256;
        case 5:
            return DSIGConstants::s_unicodeStrURISHA384;
        case 6:
            return DSIGConstants::s_unicodeStrURISHA512;
        // Type 1 has no case of its own and lands here together with unknown numbers, so a wrong
        // hash type does not show up as a null result.
        default:
            return DSIGConstants::s_unicodeStrURISHA1;
    }
}

namespace {

struct CanonicalizationEntry {
    int code;
    // The address of the library's pointer, not its value: the library fills these pointers when
    // it is initialised, which can be after this table is built. The lookups therefore read
    // through it on each call.
    const XMLCh* const* uri;
};

const CanonicalizationEntry canonicalizations[] = {
    {1, &DSIGConstants::s_unicodeStrURIC14N_NOC},     {2, &DSIGConstants::s_unicodeStrURIC14N_COM},
    {3, &DSIGConstants::s_unicodeStrURIEXC_C14N_NOC}, {4, &DSIGConstants::s_unicodeStrURIEXC_C14N_COM},
    {5, &DSIGConstants::s_unicodeStrURIC14N11_NOC},   {6, &DSIGConstants::s_unicodeStrURIC14N11_COM},
};

}  // namespace

int canonicalizationCode(const XMLCh* uri)
{
    if (!uri)
        return 0;
    // The whole URI must match exactly, including case. Codes and URIs each occur once in the
    // table, so canonicalizationUri turns a code found here back into the same URI.
    for (const CanonicalizationEntry& entry : canonicalizations)
        if (xercesc::XMLString::equals(uri, *entry.uri))
            return entry.code;
    return 0;
}

const XMLCh* canonicalizationUri(int code)
{
    for (const CanonicalizationEntry& entry : canonicalizations)
        if (entry.code == code)
            return *entry.uri;
    // Null here corresponds to the 0 that canonicalizationCode gives for an unknown URI, so
    // callers have to check before using the result.
    return nullptr;
}

SignatureMethod signatureMethodForKey(const XSECCryptoKey* key)
{
    if (!key)
        return SignatureMethod::None;
    // Public, private and pair keys of one kind give the same method, because signing and
    // verifying name the same algorithm.
    switch (key->getKeyType()) {
        case XSECCryptoKey::KEY_DSA_PUBLIC:
        case XSECCryptoKey::KEY_DSA_PRIVATE:
        case XSECCryptoKey::KEY_DSA_PAIR:
            return SignatureMethod::DSA;
        case XSECCryptoKey::KEY_RSA_PUBLIC:
        case XSECCryptoKey::KEY_RSA_PRIVATE:
        case XSECCryptoKey::KEY_RSA_PAIR:
            return SignatureMethod::RSA;
        case XSECCryptoKey::KEY_HMAC:
            return SignatureMethod::HMAC;
        case XSECCryptoKey::KEY_EC_PUBLIC:
        case XSECCryptoKey::KEY_EC_PRIVATE:
        case XSECCryptoKey::KEY_EC_PAIR:
            return SignatureMethod::ECDSA;
        default:
            return SignatureMethod::None;
    }
}

namespace {

// The unnamed namespace keeps this type apart from the global SignatureEntry that the viewer's
// event header declares.
struct SignatureEntry {
    SignatureMethod method;
    int hashType;
    const XMLCh* const* uri;
};

// Hash types: 1 SHA-1, 2 MD5, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512.
const SignatureEntry signatureMethods[] = {
    {SignatureMethod::DSA, 1, &DSIGConstants::s_unicodeStrURIDSA_SHA1},
    {SignatureMethod::DSA, 4, &DSIGConstants::s_unicodeStrURIDSA_SHA256},
    {SignatureMethod::RSA, 1, &DSIGConstants::s_unicodeStrURIRSA_SHA1},
    {SignatureMethod::RSA, 2, &DSIGConstants::s_unicodeStrURIRSA_MD5},
    {SignatureMethod::RSA, 3, &DSIGConstants::s_unicodeStrURIRSA_SHA224},
    {SignatureMethod::RSA, 4, &DSIGConstants::s_unicodeStrURIRSA_SHA256},
    {SignatureMethod::RSA, 5, &DSIGConstants::s_unicodeStrURIRSA_SHA384},
    {SignatureMethod::RSA, 6, &DSIGConstants::s_unicodeStrURIRSA_SHA512},
    {SignatureMethod::ECDSA, 1, &DSIGConstants::s_unicodeStrURIECDSA_SHA1},
    {SignatureMethod::ECDSA, 3, &DSIGConstants::s_unicodeStrURIECDSA_SHA224},
    {SignatureMethod::ECDSA, 4, &DSIGConstants::s_unicodeStrURIECDSA_SHA256},
    {SignatureMethod::ECDSA, 5, &DSIGConstants::s_unicodeStrURIECDSA_SHA384},
    {SignatureMethod::ECDSA, 6, &DSIGConstants::s_unicodeStrURIECDSA_SHA512},
    {SignatureMethod::HMAC, 1, &DSIGConstants::s_unicodeStrURIHMAC_SHA1},
    {SignatureMethod::HMAC, 3, &DSIGConstants::s_unicodeStrURIHMAC_SHA224},
    {SignatureMethod::HMAC, 4, &DSIGConstants::s_unicodeStrURIHMAC_SHA256},
    {SignatureMethod::HMAC, 5, &DSIGConstants::s_unicodeStrURIHMAC_SHA384},
    {SignatureMethod::HMAC, 6, &DSIGConstants::s_unicodeStrURIHMAC_SHA512},
};

}  // namespace

const XMLCh* signatureMethodUri(SignatureMethod method, int hashType)
{
    // Both the method and the hash type must match: RSA with 4 gives the RSA SHA-256 URI, while
    // DSA with 5 has no row and gives null. Unlike digestMethodUri, there is no fallback to SHA-1.
    for (const SignatureEntry& entry : signatureMethods)
        if (entry.method == method && entry.hashType == hashType)
            return *entry.uri;
    return nullptr;
}
