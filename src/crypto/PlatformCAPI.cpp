/*
 * Builds the OpenSSL-based objects for CertificateCAPI certificates and sends SOAP requests
 * through xml-security-c requestors. Certificates, stores, hashes and CMS objects are given this
 * platform when they are made. The methods that make keys from a certificate first cast it to
 * CertificateCAPI, so one from another platform yields null. The class of a public key follows the
 * algorithm OID in the certificate, that of a private key object the acquired key itself.
 * Constructing the platform also installs the CRL download hook for chain building, an effect that
 * reaches beyond the object.
 */
#include "crypto/PlatformCAPI.h"

#include <openssl/rand.h>
#include <strings.h>

#include <memory>
#include <xercesc/util/XMLString.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyDSA.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyEC.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyHMAC.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/utils/XSECSOAPRequestorSimple.hpp>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/CAPIKeyAccess.h"
#include "crypto/CMSignatureCAPI.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CryptoCodes.h"
#include "crypto/HashCAPI.h"
#include "crypto/PublicKeyDSSCAPI.h"
#include "crypto/PublicKeyECDSACAPI.h"
#include "crypto/PublicKeyRSACAPI.h"
#include "crypto/WinCNGCryptoKeyECDSA.h"
#include "crypto/XSECSOAPRequestorSSLWin32.h"
#include "platform/chain/ChainEngine.h"
#include "platform/keys/PrivateKey.h"

namespace Crypto {

PlatformCAPI::PlatformCAPI()
{
    // A revocation check fetches the CRLs a certificate names when the stores hold no current one.
    ::Platform::Chain::setCrlFetch(&CRLDownloaderCAPI::fetchForRevocation);
    logDebugFormat("Aquiring the provider without flags...");
}

PlatformCAPI::~PlatformCAPI() = default;

void PlatformCAPI::applyCngPolicy(const std::string& useCng)
{
    acquireFlags = acquireFlagsForSetting(useCng);
}

Certificate* PlatformCAPI::CreateCertificate(const unsigned char* der, int length)
{
    return new CertificateCAPI(der, length, this);
}

CertStore* PlatformCAPI::CreateCertStore()
{
    return new CertStoreCAPI(this);
}

CMSignature* PlatformCAPI::CreateCMSignature(int hashType, bool signingCertificateAttribute)
{
    return new CMSignatureCAPI(this, hashType, signingCertificateAttribute);
}

Hash* PlatformCAPI::CreateHash(int hashType)
{
    return new HashCAPI(this, hashType);
}

PublicKey* PlatformCAPI::CreatePublicKey(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    // The cast gives null for a null certificate or one of another platform; a null context means
    // that there is no decoded certificate to take a key from.
    if (cert == nullptr || cert->getContext() == nullptr)
        return nullptr;
    switch (keyAlgorithmOfOid(cert->publicKeyOid())) {
        case KeyAlgorithmRSA:
            return new PublicKeyRSACAPI(cert);
        case KeyAlgorithmECDSA:
            return new PublicKeyECDSACAPI(cert);
        case KeyAlgorithmDSA:
            return new PublicKeyDSSCAPI(cert);
        default:
            return nullptr;
    }
}

// Gets the private key through acquireCertificateKeyWithFlags, then wraps it in the class for its
// kind. The flags passed are a fixed 0, not acquireFlags, so a policy set with applyCngPolicy has
// no influence here. Null is the answer to every failure; only the log tells the cases apart.
XSECCryptoKey* PlatformCAPI::CreatePrivateKeyObject(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr)
        return nullptr;
    logDebugFormat("Acquiring CAPI private key");
    KeyHandle key;
    std::uint32_t keySpec = 0;
    std::string error;
    // Without policy flags: file keys only, as for the key containers this stands for.
    if (!acquireCertificateKeyWithFlags(cert, 0, key, keySpec, &error)) {
        // Both branches end in null; the test only picks the message, with a key that lives on a
        // token reported differently from one that was not found.
        if (::Platform::Keys::isTokenReference(certificateKeyReference(cert)))
            logDebugFormat("Failed to acquire private key : got CNG Key handle..");
        else
            logDebugFormat("Failed to acquire private key, skupping");
        return nullptr;
    }
    // An acquired key is still refused unless its key spec is one of the two that CryptoAPI key
    // containers use.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) {
        logDebugFormat("Failed to acquire private key : got CNG Key handle..");
        return nullptr;
    }
    logDebugFormat("Creating asymetric key object");
    EVP_PKEY* evp = key->evp();
    // The base id is read from the key itself, so the certificate's OID plays no part in this
    // choice, unlike in CreatePublicKeyObject.
    switch (EVP_PKEY_get_base_id(evp)) {
        case EVP_PKEY_RSA:
            return new OpenSSLCryptoKeyRSA(evp);
        case EVP_PKEY_EC:
            return new OpenSSLCryptoKeyEC(evp);
        case EVP_PKEY_DSA:
            return new OpenSSLCryptoKeyDSA(evp);
        default:
            return nullptr;
    }
}

XSECCryptoKey* PlatformCAPI::CreatePublicKeyObject(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr || cert->getContext() == nullptr)
        return nullptr;
    // A borrowed pointer: OpenSSL keeps the key with the certificate and adds no reference, so it
    // must not be freed here and is valid only while the certificate is.
    EVP_PKEY* key = X509_get0_pubkey(cert->getContext());
    if (key == nullptr)
        return nullptr;
    switch (keyAlgorithmOfOid(cert->publicKeyOid())) {
        case KeyAlgorithmRSA:
            return new OpenSSLCryptoKeyRSA(key);
        case KeyAlgorithmECDSA:
            // The null is the place of a certificate this object is not given; it works from the
            // public key alone.
            return new WinCNGCryptoKeyECDSA(nullptr, key, false);
        case KeyAlgorithmDSA:
            return new OpenSSLCryptoKeyDSA(key);
        default:
            return nullptr;
    }
}

XSECCryptoKeyHMAC* PlatformCAPI::CreateHMACKey()
{
    return new OpenSSLCryptoKeyHMAC();
}

XERCES_CPP_NAMESPACE::DOMDocument* PlatformCAPI::ExecuteSOAPRequest(Certificate* clientCertificate,
                                                                    XERCES_CPP_NAMESPACE::DOMDocument* request,
                                                                    const char* url)
{
    if (url == nullptr)
        return nullptr;
    // Released on every path, also when a requestor throws.
    std::unique_ptr<XMLCh, void (*)(XMLCh*)> owned(XERCES_CPP_NAMESPACE::XMLString::transcode(url),
                                                   [](XMLCh* p) { XERCES_CPP_NAMESPACE::XMLString::release(&p); });
    XMLCh* uri = owned.get();
    XERCES_CPP_NAMESPACE::DOMDocument* response = nullptr;
    const bool tls = strncasecmp(url, "https://", 8) == 0;
    // Both conditions are needed for the SSL requestor: an "https" URL without a client
    // certificate takes the simple requestor below, where PlatformNSS would return null.
    if (tls && clientCertificate != nullptr) {
        logDebugFormat("Creating SSL SOAP Requestor");
        XSECSOAPRequestorSSLWin32 requestor(uri);
        requestor.setEnvelopeType(1);  // SOAP 1.1
        requestor.setProtocol(4);
        logDebugFormat("Setting client certificate");
        requestor.setClientCertificate(dynamic_cast<CertificateCAPI*>(clientCertificate));
        logDebugFormat("Executing request to TSA");
        response = requestor.doRequest(request);
    } else {
        logDebugFormat("Creating HTTP SOAP Requestor");
        XSECSOAPRequestorSimple requestor(uri);
        requestor.setEnvelopeType(XSECSOAPRequestorSimple::ENVELOPE_SOAP11);
        logDebugFormat("Executing request to TSA");
        response = requestor.doRequest(request);
    }
    return response;
}

std::string PlatformCAPI::GenerateRandomHex(int length)
{
    // Rounds up to whole bytes, so an odd length gives one digit more than asked for: 5 makes 3
    // bytes and 6 digits. Zero or a negative length gives an empty string, and the guard below
    // keeps a negative count from turning into a huge size.
    const int count = (length + 1) / 2;
    std::vector<unsigned char> bytes(count > 0 ? size_t(count) : 0);
    // RAND_bytes reports success only with 1. Throwing on anything else keeps the zero-filled
    // buffer from being returned as if it were random.
    if (count > 0 && RAND_bytes(bytes.data(), count) != 1)
        throw XSECCryptoException(XSECCryptoException::SymmetricError, "WinCAPI: - Error generating random number.");
    return toHex(bytes, true);
}

}  // namespace Crypto
