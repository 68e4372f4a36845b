/*
 * Makes the NSS-backed objects and sends SOAP requests, starting NSS only when something first
 * needs it. Methods that create objects from nothing pass through ready() and return null when NSS
 * did not start. Those that derive keys from a certificate rely on nssCertificate() instead, which
 * yields null unless the certificate is a CertificateNSS with an NSS handle. Keys that NSS
 * extracts are owned by the caller, so each path has to destroy them or hand them on.
 */
#include "crypto/PlatformNSS.h"

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <strings.h>

#include <memory>
#include <vector>
#include <xercesc/util/XMLString.hpp>
#include <xsec/enc/NSS/NSSCryptoKeyDSA.hpp>
#include <xsec/enc/NSS/NSSCryptoKeyHMAC.hpp>
#include <xsec/enc/NSS/NSSCryptoKeyRSA.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECSOAPRequestorSimple.hpp>

#include "base/LogFormat.h"
#include "crypto/CertStoreNSS.h"
#include "crypto/CertificateNSS.h"
#include "crypto/HashNSS.h"
#include "crypto/NSSCryptoKeyECDSA.h"
#include "crypto/NSSManager.h"
#include "crypto/PublicKeyDSSNSS.h"
#include "crypto/PublicKeyECDSANSS.h"
#include "crypto/PublicKeyRSANSS.h"
#include "crypto/XSECSOAPRequestorSSLNSS.h"

namespace Crypto {

namespace {

// Null for a null certificate, one of another platform, or one without an NSS handle, so callers
// need a single test for all three.
CERTCertificate* nssCertificate(Certificate* certificate)
{
    auto* nss = dynamic_cast<CertificateNSS*>(certificate);
    return nss ? nss->GetNSSCertificate() : nullptr;
}

// Releases the transcoded text on every way out, an exception from a requestor included. It must
// not be copied, as both copies would release the same text.
struct TranscodedUrl {
    explicit TranscodedUrl(const char* url) : text(XERCES_CPP_NAMESPACE::XMLString::transcode(url)) {}
    ~TranscodedUrl() { XERCES_CPP_NAMESPACE::XMLString::release(&text); }
    XMLCh* text;
};

}  // namespace

// With startsNss false, ready() reports true without starting anything, so NSS has to be started
// elsewhere before this platform is used.
PlatformNSS::PlatformNSS(bool startsNss) : startsNss(startsNss) {}

bool PlatformNSS::ready()
{
    if (!startsNss)
        return true;
    // Threads that arrive during the start wait for it and then see its result. The start is not
    // repeated: once StartUp has returned null, each later call reports false as well.
    std::call_once(startOnce, [this] {
        logDebugFormat("Starting NSS on first use");
        started = NSSManager::StartUp() != nullptr;
    });
    return started;
}

NSSManager* PlatformNSS::manager()
{
    return ready() ? NSSManager::Instance() : nullptr;
}

Certificate* PlatformNSS::CreateCertificate(const unsigned char* der, int length)
{
    return ready() ? new CertificateNSS(der, length, this) : nullptr;
}

CertStore* PlatformNSS::CreateCertStore()
{
    return ready() ? new CertStoreNSS(this) : nullptr;
}

CMSignature* PlatformNSS::CreateCMSignature(int, bool)
{
    return nullptr;
}

Hash* PlatformNSS::CreateHash(int hashType)
{
    return ready() ? new HashNSS(hashType) : nullptr;
}

PublicKey* PlatformNSS::CreatePublicKey(Certificate* certificate)
{
    CERTCertificate* cert = nssCertificate(certificate);
    if (!cert)
        return nullptr;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(cert);
    if (!key)
        return nullptr;
    // The key is extracted only to learn its type, which must be read before the key is destroyed;
    // the new object is made from the certificate.
    const KeyType kind = key->keyType;
    SECKEY_DestroyPublicKey(key);
    // The static cast holds because nssCertificate() has already found the object to be a
    // CertificateNSS.
    auto* nss = static_cast<CertificateNSS*>(certificate);
    if (kind == rsaKey)
        return new PublicKeyRSANSS(nss);
    if (kind == dsaKey)
        return new PublicKeyDSSNSS(nss);
    if (kind == ecKey)
        return new PublicKeyECDSANSS(nss);
    return nullptr;
}

XSECCryptoKey* PlatformNSS::CreatePrivateKeyObject(Certificate* certificate)
{
    CERTCertificate* cert = nssCertificate(certificate);
    if (!cert)
        return nullptr;
    logDebugFormat("Extracting the NSS public key from the certificate");
    SECKEYPublicKey* publicKey = CERT_ExtractPublicKey(cert);
    logDebugFormat("Retrieving the NSS private key from the certificate");
    // Searches the tokens for the private key that belongs to the certificate; the null is the
    // argument NSS would pass on to a password callback.
    SECKEYPrivateKey* privateKey = PK11_FindKeyByAnyCert(cert, nullptr);
    // Both halves are needed. Either may have been found without the other, so whichever exists is
    // destroyed before giving up.
    if (!privateKey || !publicKey) {
        logDebugFormat("Private key not found, skipping");
        if (publicKey)
            SECKEY_DestroyPublicKey(publicKey);
        if (privateKey)
            SECKEY_DestroyPrivateKey(privateKey);
        return nullptr;
    }
    logDebugFormat("Creating the asymetric key object");
    // The key object of the key's own kind, so that elliptic-curve keys sign as ECDSA.
    switch (publicKey->keyType) {
        case ecKey:
            return new NSSCryptoKeyECDSA(publicKey, privateKey);
        case dsaKey:
            return new NSSCryptoKeyDSA(publicKey, privateKey);
        // Every kind other than EC and DSA is handled as RSA here, whereas CreatePublicKeyObject
        // names RSA explicitly and refuses unknown kinds.
        default:
            return new NSSCryptoKeyRSA(publicKey, privateKey);
    }
}

XSECCryptoKey* PlatformNSS::CreatePublicKeyObject(Certificate* certificate)
{
    CERTCertificate* cert = nssCertificate(certificate);
    if (!cert)
        return nullptr;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(cert);
    if (!key)
        return nullptr;
    switch (key->keyType) {
        case rsaKey:
            return new NSSCryptoKeyRSA(key);
        case dsaKey:
            return new NSSCryptoKeyDSA(key);
        case ecKey:
            return new NSSCryptoKeyECDSA(key, nullptr);
        default:
            // No key object receives the key on this branch, so it has to be destroyed here.
            SECKEY_DestroyPublicKey(key);
            return nullptr;
    }
}

XSECCryptoKeyHMAC* PlatformNSS::CreateHMACKey()
{
    return ready() ? new NSSCryptoKeyHMAC() : nullptr;
}

XERCES_CPP_NAMESPACE::DOMDocument* PlatformNSS::ExecuteSOAPRequest(Certificate* clientCertificate,
                                                                   XERCES_CPP_NAMESPACE::DOMDocument* request,
                                                                   const char* url)
{
    // Tested before anything is transcoded or sent, so a failed NSS start looks to the caller like
    // a missing response.
    if (!url || !ready())
        return nullptr;
    const bool https = strncasecmp(url, "https://", 8) == 0;
    // Declared before the requestors, so it is destroyed after them and the text stays valid for
    // as long as they exist.
    TranscodedUrl uri(url);
    if (https) {
        CERTCertificate* cert = nssCertificate(clientCertificate);
        // An "https" request needs a certificate with an NSS handle; without one nothing is sent,
        // and there is no fallback to the simple requestor.
        if (!cert)
            return nullptr;
        logDebugFormat("Creating SSL SOAP Requestor");
        XSECSOAPRequestorSSLNSS requestor(uri.text);
        requestor.setEnvelopeType(1);
        logDebugFormat("Setting client certificate");
        requestor.setClientCert(cert);
        logDebugFormat("Executing request to TSA");
        return requestor.doRequest(request);
    }
    logDebugFormat("Creating HTTP SOAP Requestor");
    XSECSOAPRequestorSimple requestor(uri.text);
    requestor.setEnvelopeType(XSECSOAPRequestorSimple::ENVELOPE_SOAP11);
    logDebugFormat("Executing request to TSA");
    return requestor.doRequest(request);
}

std::string PlatformNSS::GenerateRandomHex(int length)
{
    // A failed start gives an empty string, while a failing generator throws, so a caller has two
    // outcomes to handle.
    if (!ready())
        return {};
    // Length 5 makes 3 bytes and so 6 digits; zero or a negative length makes none.
    const int count = length > 0 ? (length + 1) / 2 : 0;
    // The extra byte keeps the buffer from being empty when count is 0; it never reaches the
    // result, as the loop ends at count.
    std::vector<unsigned char> bytes(size_t(count) + 1);
    if (count > 0 && PK11_GenerateRandom(bytes.data(), count) != SECSuccess)
        throw XSECException(XSECException::InternalError, "PlatformNSS - Error generating Random data");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        // The high half goes first: byte 0xa7 becomes "a7".
        hex += digits[bytes[size_t(i)] >> 4];
        hex += digits[bytes[size_t(i)] & 0x0f];
    }
    return hex;
}

}  // namespace Crypto
