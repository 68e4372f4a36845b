#include "crypto/CertificateCAPI.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyDSA.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyEC.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyRSA.hpp>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CryptoException.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/HashCAPI.h"
#include "crypto/WinCNGCryptoKeyECDSA.h"
#include "crypto/WinCNGCryptoKeyRSA.h"
#include "crypto/X509NameText.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"
#include "platform/keys/PrivateKey.h"

namespace Crypto {

namespace {

using ::Platform::Chain::ChainContext;
using ::Platform::Chain::getCertificateChain;

const char* const cngUnsupportedHash =
    "WinCNGCryptoKeyRSA:RSA Unsupported hash algorithm for RSA sign - only SHA1, sha256/384/512 supported";

// The CNG algorithm name of a hash type; other types throw.
const char* cngHashName(int hashType)
{
    switch (hashType) {
        case 1:
            return "SHA1";
        case 4:
            return "SHA256";
        case 5:
            return "SHA384";
        case 6:
            return "SHA512";
        default:
            throw std::runtime_error(cngUnsupportedHash);
    }
}

std::vector<unsigned char> digestBytes(X509* cert, const EVP_MD* md)
{
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (cert == nullptr || X509_digest(cert, md, out.data(), &size) != 1)
        return {};
    out.resize(size);
    return out;
}

std::int64_t asn1TimeToUnix(const ASN1_TIME* time)
{
    struct tm tm = {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::string opensslErrorText()
{
    const std::string text = lastErrorText();
    ERR_clear_error();
    return text;
}

int mapIssuerChainError(std::uint32_t error)
{
    switch (error) {
        case 1:
        case 32:
            return -20;
        case 2:
            return -17;
        case 8:
            return -18;
        case 16:
            return -19;
        case 128:
            return -21;
        case 0x10000:
            return -22;
        case 0x20000:
            return -23;
        case 0x40000:
            return -24;
        case 0x80000:
            return -25;
        default:
            return -26;
    }
}

}  // namespace

CertificateCAPI::CertificateCAPI(const CertificateCAPI& other)
    : Certificate(other.platform), keyReference(other.keyReference), friendlyName(other.friendlyName)
{
    if (other.context != nullptr) {
        X509_up_ref(other.context);
        context = other.context;
    }
}

CertificateCAPI::CertificateCAPI(const unsigned char* der, int length, Platform* platform) : Certificate(platform)
{
    if (der != nullptr && length > 0) {
        const unsigned char* p = der;
        context = d2i_X509(nullptr, &p, length);
        if (context == nullptr)
            ERR_clear_error();
    }
}

CertificateCAPI::CertificateCAPI(X509* ctx, Platform* platform) : Certificate(platform)
{
    if (ctx != nullptr) {
        X509_up_ref(ctx);
        context = ctx;
    }
}

CertificateCAPI::~CertificateCAPI()
{
    X509_free(context);
}

KeyHandle CertificateCAPI::cachedKey(std::uint32_t flags, std::uint32_t* keySpec) const
{
    if (!acquiredKey || acquiredFlags != flags)
        return nullptr;
    *keySpec = acquiredSpec;
    return acquiredKey;
}

void CertificateCAPI::cacheKey(const KeyHandle& key, std::uint32_t flags, std::uint32_t keySpec)
{
    acquiredKey = key;
    acquiredFlags = flags;
    acquiredSpec = keySpec;
}

void CertificateCAPI::setStoreProperties(const std::string& reference, const std::string& name)
{
    if (reference != keyReference)
        acquiredKey.reset();
    keyReference = reference;
    friendlyName = name;
}

std::vector<unsigned char> CertificateCAPI::derBytes() const
{
    std::vector<unsigned char> der;
    if (context == nullptr)
        return der;
    unsigned char* out = nullptr;
    const int len = i2d_X509(context, &out);
    if (len > 0)
        der.assign(out, out + len);
    OPENSSL_free(out);
    return der;
}

std::string CertificateCAPI::publicKeyOid() const
{
    if (context == nullptr)
        return {};
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(context);
    ASN1_OBJECT* algorithm = nullptr;
    if (pub == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, pub) != 1 || !algorithm)
        return {};
    char buf[128];
    const int len = OBJ_obj2txt(buf, sizeof buf, algorithm, 1);
    return len > 0 ? std::string(buf) : std::string();
}

Certificate* CertificateCAPI::Clone()
{
    return new CertificateCAPI(*this);
}

Certificate* CertificateCAPI::Assign(Certificate* other)
{
    auto* source = dynamic_cast<CertificateCAPI*>(other);
    if (source == nullptr || source == this)
        return this;
    X509_free(context);
    context = nullptr;
    if (source->context != nullptr) {
        X509_up_ref(source->context);
        context = source->context;
    }
    platform = source->platform;
    acquiredKey.reset();
    keyReference = source->keyReference;
    friendlyName = source->friendlyName;
    return this;
}

std::string CertificateCAPI::GetDisplayName()
{
    return context ? simpleDisplayName(context) : std::string();
}

std::string CertificateCAPI::GetIssuerShortName(bool cn)
{
    if (context == nullptr)
        return {};
    const std::string dn = GetIssuerDN();
    return cn ? GetDNShortNameByCN(dn) : GetDNShortNameByUnit(dn);
}

std::string CertificateCAPI::GetSubjectDN()
{
    return context ? x500NameText(X509_get_subject_name(context)) : std::string();
}

std::string CertificateCAPI::GetIssuerDN()
{
    return context ? x500NameText(X509_get_issuer_name(context)) : std::string();
}

bool CertificateCAPI::HasPrivateKey()
{
    if (context == nullptr)
        return false;
    const std::string reference = certificateKeyReference(this);
    return !reference.empty() && ::Platform::Keys::keyAvailable(reference);
}

BigInteger CertificateCAPI::GetSerialNumber()
{
    if (context == nullptr)
        return BigInteger();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(context);
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    const int length = ASN1_STRING_length(serial);
    // The true value: the bytes least significant first.
    std::vector<unsigned char> reversed(data, data + length);
    std::reverse(reversed.begin(), reversed.end());
    return bigIntegerFromBytes(reversed.data(), unsigned(reversed.size()), BigInteger::positive);
}

std::vector<unsigned char> CertificateCAPI::GetSHA1Hash()
{
    return digestBytes(context, EVP_sha1());
}

std::vector<unsigned char> CertificateCAPI::GetSHA256Hash()
{
    return digestBytes(context, EVP_sha256());
}

std::vector<unsigned char> CertificateCAPI::GetKeyIdentifier()
{
    if (context == nullptr)
        return {};
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(context)) {
        const unsigned char* data = ASN1_STRING_get0_data(ski);
        return std::vector<unsigned char>(data, data + ASN1_STRING_length(ski));
    }
    // Without the extension the identifier is the SHA-1 hash of the public key bits.
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (X509_pubkey_digest(context, EVP_sha1(), out.data(), &size) != 1)
        return {};
    out.resize(size);
    return out;
}

bool CertificateCAPI::GetEncoded(std::vector<unsigned char>& der)
{
    if (context == nullptr)
        return false;
    der = derBytes();
    return !der.empty();
}

std::int64_t CertificateCAPI::GetNotAfter()
{
    return context ? asn1TimeToUnix(X509_get0_notAfter(context)) : 0;
}

bool CertificateCAPI::IsIssuedBy(Certificate* issuer, bool, bool checkTime)
{
    auto* other = dynamic_cast<CertificateCAPI*>(issuer);
    if (context == nullptr || other == nullptr || other->context == nullptr)
        return false;
    const std::vector<unsigned char> subjectDer = derBytes();
    const std::vector<unsigned char> issuerDer = other->derBytes();
    return ::Platform::Chain::verifySubjectCertificate(
        QByteArray(reinterpret_cast<const char*>(subjectDer.data()), int(subjectDer.size())),
        QByteArray(reinterpret_cast<const char*>(issuerDer.data()), int(issuerDer.size())), checkTime);
}

void CertificateCAPI::Check(bool crl, bool time, bool chain, std::int64_t at)
{
    timeResult = crlResult = chainResult = 2;
    if (context == nullptr)
        return;
    if (at == 0)
        at = static_cast<std::int64_t>(std::time(nullptr));
    statusText = "XXXX";
    status = 1;

    if (time) {
        std::time_t t = static_cast<std::time_t>(at);
        const bool valid =
            X509_cmp_time(X509_get0_notBefore(context), &t) <= 0 && X509_cmp_time(X509_get0_notAfter(context), &t) >= 0;
        if (!valid) {
            timeResult = 1;
            status = -16;
        } else {
            timeResult = 0;
        }
    }
    if (chain)
        chainCheck(crl, at);
    if (crl && (!chain || chainResult == 0))
        revocationCheck(at);
    statusText = BuildStatusText(timeResult, chainResult, crlResult);
}

void CertificateCAPI::chainCheck(bool crl, std::int64_t at)
{
    chainResult = 2;
    const std::uint32_t revocationFlags =
        crl ? ::Platform::Chain::RevocationCheckChain : ::Platform::Chain::RevocationCheckCacheOnly;
    const std::vector<unsigned char> der = derBytes();
    const ChainContext chainContext =
        getCertificateChain(QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), at, 0);
    if (!chainContext.built) {
        chainResult = 1;
        return;
    }
    bool issuerStep = crl;
    switch (chainContext.errorStatus) {
        case 0:
            chainResult = 0;
            break;
        case 1:
            issuerStep = true;
            break;
        case 2:
            status = -17;
            chainResult = 1;
            issuerStep = true;
            break;
        case 8:
            status = -18;
            chainResult = 1;
            break;
        case 16:
            status = -19;
            chainResult = 1;
            break;
        case 32:
            status = -20;
            chainResult = 1;
            break;
        case 128:
            status = -21;
            chainResult = 1;
            break;
        case 0x10000:
            status = -22;
            chainResult = 1;
            break;
        case 0x20000:
            status = -23;
            chainResult = 1;
            break;
        case 0x40000:
            status = -24;
            chainResult = 1;
            break;
        case 0x80000:
            status = -25;
            chainResult = 1;
            break;
        default:
            status = -26;
            chainResult = 1;
            break;
    }
    if (!issuerStep)
        return;

    // The issuer's own chain, from the first of the user's and the machine's CA and ROOT
    // stores that holds it.
    using ::Platform::Certstore::Location;
    using ::Platform::Certstore::SystemStore;
    QByteArray issuerDer;
    const std::pair<Location, const char*> stores[] = {{Location::CurrentUser, "CA"},
                                                       {Location::CurrentUser, "ROOT"},
                                                       {Location::LocalMachine, "CA"},
                                                       {Location::LocalMachine, "ROOT"}};
    for (const auto& where : stores) {
        auto store = SystemStore::open(where.first, where.second, true);
        if (!store) {
            status = -27;
            return;
        }
        QByteArray nameMatch;
        for (const auto& entry : store->certificates()) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(entry.der.constData());
            X509* candidate = d2i_X509(nullptr, &p, entry.der.size());
            if (candidate == nullptr)
                continue;
            if (X509_check_issued(candidate, context) == X509_V_OK) {
                EVP_PKEY* key = X509_get0_pubkey(candidate);
                if (key != nullptr && X509_verify(context, key) == 1)
                    issuerDer = entry.der;
                else if (nameMatch.isEmpty())
                    nameMatch = entry.der;
            }
            X509_free(candidate);
            if (!issuerDer.isEmpty())
                break;
        }
        if (issuerDer.isEmpty())
            issuerDer = nameMatch;
        if (!issuerDer.isEmpty())
            break;
    }
    if (issuerDer.isEmpty()) {
        status = -22;
        return;
    }
    const ChainContext issuerChain = getCertificateChain(issuerDer, at, revocationFlags);
    if (!issuerChain.built) {
        status = -15;
        chainResult = 1;
        return;
    }
    if (crl && (issuerChain.errorStatus & ::Platform::Chain::TrustIsRevoked)) {
        status = -20;
        chainResult = 1;
        return;
    }
    if (issuerChain.errorStatus == 0) {
        chainResult = 0;
        return;
    }
    status = mapIssuerChainError(issuerChain.errorStatus);
    chainResult = 1;
}

void CertificateCAPI::revocationCheck(std::int64_t at)
{
    const std::vector<unsigned char> der = derBytes();
    const ChainContext chainContext =
        getCertificateChain(QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), at,
                            ::Platform::Chain::RevocationCheckEndCert);
    if (!chainContext.built) {
        status = -15;
        crlResult = 2;
        return;
    }
    const bool endCertGood = !chainContext.elements.empty() && chainContext.elements[0].revocationInfo &&
                             chainContext.elements[0].revocationResult == ::Platform::Chain::RevocationGood;
    const std::uint32_t error = chainContext.errorStatus;
    if (endCertGood || error == 0) {
        crlResult = 0;
    } else if (error & ::Platform::Chain::TrustIsRevoked) {
        status = -30;
        crlResult = 1;
    } else if (error & (::Platform::Chain::TrustIsOfflineRevocation | ::Platform::Chain::TrustRevocationStatusUnknown |
                        ::Platform::Chain::TrustIsNotTimeValid)) {
        status = -31;
        crlResult = 2;
    } else {
        status = -32;
        crlResult = 2;
    }
}

bool CertificateCAPI::findLocalCRL()
{
    CertStoreCAPI ca(platform);
    if (!ca.OpenByName("CA", true)) {
        status = -27;
        return false;
    }
    CertStoreCAPI root(platform);
    if (!root.OpenByName("ROOT", true)) {
        status = -28;
        return false;
    }
    std::unique_ptr<CertificateCAPI> issuer(ca.FindIssuer(context));
    if (!issuer)
        issuer.reset(root.FindIssuer(context));
    if (!issuer) {
        status = -37;
        return false;
    }
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer->getContext());
    const std::time_t now = std::time(nullptr);
    for (const QByteArray& der : ca.Crls()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, der.size());
        if (crl == nullptr)
            continue;
        // Each CRL is checked for the issuer, its signature and its time validity.
        std::time_t t = now;
        const bool match = X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer->getContext())) == 0;
        const bool signatureOk = match && issuerKey != nullptr && X509_CRL_verify(crl, issuerKey) == 1;
        const bool timeOk =
            match && X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &t) <= 0 &&
            (X509_CRL_get0_nextUpdate(crl) == nullptr || X509_cmp_time(X509_CRL_get0_nextUpdate(crl), &t) >= 0);
        X509_CRL_free(crl);
        if (signatureOk && timeOk) {
            crlBytes.assign(der.begin(), der.end());
            return true;
        }
    }
    return false;
}

bool CertificateCAPI::GetCRL(std::vector<unsigned char>& crl)
{
    if (context == nullptr)
        return false;
    crl.clear();
    if (!findLocalCRL()) {
        logDebugFormat("Starting CRL download...");
        CRLDownloaderCAPI downloader(this);
        CRLDownloadResult result = downloader.Download();
        if (result.success && result.crl)
            crlBytes = *result.crl;
        else if (!result.success)
            status = result.status;
        if (!result.crl || result.crl->empty())
            return false;
    }
    crl = crlBytes;
    return !crl.empty();
}

int CertificateCAPI::GetKeyAlgorithm()
{
    const std::string oid = publicKeyOid();
    if (oid == "1.2.840.113549.1.1.1")
        return 1;
    if (oid == "1.3.14.3.2.12")
        return 2;
    if (oid == "1.2.840.10045.2.1")
        return 3;
    throw Exception(0, "Unknown certificate algorithm");
}

std::vector<unsigned char> CertificateCAPI::SignHash(Hash* hash)
{
    KeyHandle key;
    std::uint32_t keySpec = 0;
    bool mustFree = false;
    if (!acquireCertificateKey(this, key, keySpec, mustFree)) {
        logDebugFormat("cannot AcquirePrivateKey");
        return {};
    }
    const int algorithm = GetKeyAlgorithm();
    if (algorithm != 1 && algorithm != 3) {
        logDebugFormat("cannot sign hash with non-rsa/ecdsa key");
        return {};
    }
    if (hash == nullptr)
        return {};
    const std::vector<unsigned char> digest = hash->GetData();
    if (digest.empty())
        return {};
    if (keySpec == CERT_NCRYPT_KEY_SPEC)
        cngHashName(hash->hashType);  // token keys offer SHA-1 and SHA-2 only
    std::vector<unsigned char> signature;
    std::string error;
    if (!key->signDigest(EVP_MD_get_type(HashCAPI::digestOf(hash->hashType)), digest.data(), digest.size(), signature,
                         &error)) {
        if (keySpec == CERT_NCRYPT_KEY_SPEC)
            logDebugFormat("WinCNGCryptoKeyRSA - NCryptSignHash failed secStatus=0x%x (%s)", 0x80090027u,
                           error.c_str());
        else
            logDebugFormat("ERROR signing hash : %s", error.c_str());
        return {};
    }
    return signature;
}

int CertificateCAPI::VerifyHash(Hash* hash, const std::vector<unsigned char>& signature)
{
    if (context == nullptr || hash == nullptr || signature.empty()) {
        logDebugFormat("Function %s, context or hash or signature buffer or certificate are empty/null!",
                       "Crypto::CertificateCAPI::VerifyHash");
        return 2;
    }
    const std::string oid = publicKeyOid();
    if (oid.empty())
        return 2;
    if (oid == "1.2.840.113549.1.1.1" || oid == "1.2.840.10040.4.1")
        return VerifyHashCAPI(hash, signature);
    if (oid == "1.2.840.10045.2.1")
        return VerifyHashCNG(hash, signature);
    return 2;
}

int CertificateCAPI::VerifyHashCAPI(Hash* hash, const std::vector<unsigned char>& signature)
{
    const char* fn = "Crypto::CertificateCAPI::VerifyHashCAPI";
    const std::vector<unsigned char> digest = hash->GetData();
    if (digest.empty()) {
        logDebugFormat("Function %s, hash buffer is empty !", fn);
        return 2;
    }
    EVP_PKEY* key = X509_get0_pubkey(context);
    if (key == nullptr) {
        logDebugFormat("Function %s, failed to get public key info! %s", fn, opensslErrorText().c_str());
        return 2;
    }
    std::vector<unsigned char> sig = signature;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA && sig.size() % 2 == 0 && sig.size() <= 128 && sig[0] != 0x30) {
        // DSA values come as r||s; OpenSSL wants DER.
        sig = ::Platform::Keys::ecdsaRawToDer(sig);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    int result = 2;
    if (ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 &&
        (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0) &&
        EVP_PKEY_CTX_set_signature_md(ctx, HashCAPI::digestOf(hash->hashType)) > 0) {
        const int rc = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size());
        if (rc == 1) {
            result = 0;
        } else if (rc == 0) {
            logDebugFormat("Function %s, bad signature !", fn);
            result = 1;
        } else {
            const unsigned long err = ERR_peek_last_error();
            // A malformed signature value is a signature that does not match.
            logDebugFormat("Function %s, bad signature !", fn);
            result = err != 0 ? 1 : 2;
        }
    } else {
        logDebugFormat("Function %s, failed to create hash!", fn);
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return result;
}

int CertificateCAPI::VerifyHashCNG(Hash* hash, const std::vector<unsigned char>& signature)
{
    EVP_PKEY* key = X509_get0_pubkey(context);
    const std::vector<unsigned char> digest = hash->GetData();
    if (key == nullptr || digest.empty())
        return 2;
    cngHashName(hash->hashType);
    const std::vector<unsigned char> der = ::Platform::Keys::ecdsaRawToDer(signature);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    int result = 1;
    if (ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 && !der.empty() &&
        EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1) {
        result = 0;
    } else {
        logDebugFormat("WinCNGCryptoKeyRSA - NCryptVerifySignature failed secStatus=0x%x", 0xC000A000u);
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return result;
}

std::set<int> CertificateCAPI::GetKeyUsage()
{
    std::set<int> usage;
    if (context == nullptr || !(X509_get_extension_flags(context) & EXFLAG_KUSAGE))
        return usage;
    const std::uint32_t bits = X509_get_key_usage(context) & 0xFF;
    if (bits & 0x10)
        usage.insert(1);
    if (bits & 0x80)
        usage.insert(2);
    if (bits & 0x08)
        usage.insert(3);
    if (bits & 0x04)
        usage.insert(4);
    if (bits & 0x20)
        usage.insert(5);
    if (bits & 0x40)
        usage.insert(6);
    if (bits & 0x02)
        usage.insert(7);
    return usage;
}

XSECCryptoKey* CertificateCAPI::CreateKeyObject()
{
    KeyHandle key;
    std::uint32_t keySpec = 0;
    bool mustFree = false;
    if (!acquireCertificateKey(this, key, keySpec, mustFree))
        return nullptr;
    logDebugFormat("Creating CSP Object");
    const int algorithm = GetKeyAlgorithm();
    if (keySpec != CERT_NCRYPT_KEY_SPEC) {
        keyHandle = key;
        EVP_PKEY* evp = key->evp();
        if (algorithm == 1)
            return new OpenSSLCryptoKeyRSA(evp);
        if (EVP_PKEY_get_base_id(evp) == EVP_PKEY_EC)
            return new OpenSSLCryptoKeyEC(evp);
        return new OpenSSLCryptoKeyDSA(evp);
    }
    if (algorithm == 1)
        return new WinCNGCryptoKeyRSA(key, true, mustFree);
    if (algorithm == 3)
        return new WinCNGCryptoKeyECDSA(key, nullptr, mustFree);
    throw Exception(0, "CNG DSA not supported");
}

}  // namespace Crypto
