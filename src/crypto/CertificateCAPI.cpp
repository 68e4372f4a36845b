/*
 * Implements the Certificate interface on an OpenSSL X509 object, with chains and system stores
 * supplied by the platform layer and private keys found through a key reference. Check runs the
 * time test, then chainCheck, then revocationCheck; they write the same result and status fields,
 * and CheckVerdicts keeps the outcome for a repeated question. GetCRL tries findLocalCRL before it
 * downloads. SignHash and CreateKeyObject both start from acquireCertificateKey, while VerifyHash
 * needs only the public key and picks its routine by the key's algorithm.
 */
#include "crypto/CertificateCAPI.h"

#include <openssl/rsa.h>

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
#include "crypto/CheckVerdicts.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/HashCAPI.h"
#include "crypto/WinCNGCryptoKeyECDSA.h"
#include "crypto/WinCNGCryptoKeyRSA.h"
#include "crypto/X509NameText.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {

namespace Chain = ::Platform::Chain;
namespace OpenSsl = ::Platform::OpenSsl;
using Chain::ChainContext;
using Chain::getCertificateChain;

const char* const cngUnsupportedHash =
    "WinCNGCryptoKeyRSA:RSA Unsupported hash algorithm for RSA sign - only SHA1, sha256/384/512 supported";

// The CNG algorithm name of a hash type; a type token keys refuse throws.
const char* cngHashName(int hashType)
{
    const char* name = hashAlgorithm(hashType).cngName;
    if (name == nullptr)
        throw std::runtime_error(cngUnsupportedHash);
    return name;
}

// The buffer starts at the largest digest size and shrinks to what was written, 20 bytes for SHA-1
// and 32 for SHA-256. A null certificate or a failed digest gives an empty vector.
std::vector<unsigned char> digestBytes(X509* cert, const EVP_MD* md)
{
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (cert == nullptr || X509_digest(cert, md, out.data(), &size) != 1)
        return {};
    out.resize(size);
    return out;
}

// timegm reads the fields as UTC, so the local time zone does not shift the result. A missing or
// unreadable time gives 0.
std::int64_t asn1TimeToUnix(const ASN1_TIME* time)
{
    struct tm tm = {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    return static_cast<std::int64_t>(timegm(&tm));
}

// The text is read before the queue is cleared; the other way round it would be lost. Clearing
// keeps this error out of later messages.
std::string opensslErrorText()
{
    const std::string text = lastErrorText();
    OpenSsl::clearErrors();
    return text;
}

// The status of a chain whose only error is the one given; several errors at once are
// another chain error.
int statusOfChainError(std::uint32_t error)
{
    static const struct {
        std::uint32_t error;
        CertificateStatus status;
    } table[] = {{Chain::TrustIsNotTimeNested, StatusNotTimeNested},
                 {Chain::TrustIsNotSignatureValid, StatusInvalidSignature},
                 {Chain::TrustIsNotValidForUsage, StatusInvalidUsage},
                 {Chain::TrustIsUntrustedRoot, StatusUntrustedRoot},
                 {Chain::TrustIsCyclic, StatusCyclic},
                 {Chain::TrustIsPartialChain, StatusPartialChain},
                 {Chain::TrustCtlIsNotTimeValid, StatusCTLNotTimeValid},
                 {Chain::TrustCtlIsNotSignatureValid, StatusCTLInvalidSignature},
                 {Chain::TrustCtlIsNotValidForUsage, StatusCTLInvalidUsage}};
    // The whole value is compared, not single bits, so two errors together match no row.
    // TrustIsNotTimeValid has no row either; both places in chainCheck that call this handle it
    // beforehand.
    for (const auto& row : table) {
        if (row.error == error)
            return row.status;
    }
    return StatusOtherChainError;
}

}  // namespace

// The key reference and friendly name go along, but the acquired key, the check results and the
// CRL bytes do not: the copy starts without them.
CertificateCAPI::CertificateCAPI(const CertificateCAPI& other)
    : Certificate(other.platform),
      context(OpenSsl::share(other.context.get())),
      keyReference(other.keyReference),
      friendlyName(other.friendlyName)
{
}

// A length of zero or less leaves the context empty, a state the methods below test for. The check
// also keeps a negative length from turning into a huge size.
CertificateCAPI::CertificateCAPI(const unsigned char* der, int length, Platform* platform) : Certificate(platform)
{
    if (length > 0)
        context = OpenSsl::certificateFromDer(der, std::size_t(length));
}

CertificateCAPI::CertificateCAPI(X509* ctx, Platform* platform) : Certificate(platform), context(OpenSsl::share(ctx)) {}

CertificateCAPI::~CertificateCAPI() = default;

// A key acquired under other flags is not returned. On null keySpec stays untouched, so the handle
// has to be tested before keySpec is read.
KeyHandle CertificateCAPI::cachedKey(std::uint32_t flags, std::uint32_t* keySpec) const
{
    if (!acquiredKey || acquiredFlags != flags)
        return nullptr;
    *keySpec = acquiredSpec;
    return acquiredKey;
}

// There is room for one key only: one acquired under other flags replaces the one before.
void CertificateCAPI::cacheKey(const KeyHandle& key, std::uint32_t flags, std::uint32_t keySpec)
{
    acquiredKey = key;
    acquiredFlags = flags;
    acquiredSpec = keySpec;
}

// A key acquired through the old reference is dropped when the reference changes; a new friendly
// name alone keeps it.
void CertificateCAPI::setStoreProperties(const std::string& reference, const std::string& name)
{
    if (reference != keyReference)
        acquiredKey.reset();
    keyReference = reference;
    friendlyName = name;
}

std::vector<unsigned char> CertificateCAPI::derBytes() const
{
    return OpenSsl::toDer(context.get(), i2d_X509);
}

// Reads the algorithm from the encoded public key info and not from a decoded key, so it also
// works for a key OpenSSL cannot load. The last argument of OBJ_obj2txt asks for the dotted number
// even where OpenSSL knows a name: an RSA key gives "1.2.840.113549.1.1.1".
std::string CertificateCAPI::publicKeyOid() const
{
    if (!context)
        return {};
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(context.get());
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

// A null pointer, a certificate of another class or the object itself changes nothing. The
// acquired key is dropped because it belongs to the certificate being replaced.
Certificate* CertificateCAPI::Assign(Certificate* other)
{
    auto* source = dynamic_cast<CertificateCAPI*>(other);
    if (source == nullptr || source == this)
        return this;
    context = OpenSsl::share(source->context.get());
    platform = source->platform;
    acquiredKey.reset();
    keyReference = source->keyReference;
    friendlyName = source->friendlyName;
    return this;
}

std::string CertificateCAPI::GetDisplayName()
{
    return context ? simpleDisplayName(context.get()) : std::string();
}

std::string CertificateCAPI::GetIssuerShortName(bool cn)
{
    if (!context)
        return {};
    const std::string dn = GetIssuerDN();
    return cn ? GetDNShortNameByCN(dn) : GetDNShortNameByUnit(dn);
}

std::string CertificateCAPI::GetSubjectDN()
{
    return context ? x500NameText(X509_get_subject_name(context.get())) : std::string();
}

std::string CertificateCAPI::GetIssuerDN()
{
    return context ? x500NameText(X509_get_issuer_name(context.get())) : std::string();
}

bool CertificateCAPI::HasPrivateKey()
{
    if (!context)
        return false;
    // A reference alone is not enough: the key it names must be available too.
    const std::string reference = certificateKeyReference(this);
    return !reference.empty() && ::Platform::Keys::keyAvailable(reference);
}

BigInteger CertificateCAPI::GetSerialNumber()
{
    if (!context)
        return BigInteger();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(context.get());
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    const int length = ASN1_STRING_length(serial);
    // The true value: the bytes least significant first.
    std::vector<unsigned char> reversed(data, data + length);
    // OpenSSL holds the serial most significant byte first: 256 is 01 00 and becomes 00 01 here.
    std::reverse(reversed.begin(), reversed.end());
    return bigIntegerFromBytes(reversed.data(), unsigned(reversed.size()), BigInteger::positive);
}

std::vector<unsigned char> CertificateCAPI::GetSHA1Hash()
{
    return digestBytes(context.get(), EVP_sha1());
}

std::vector<unsigned char> CertificateCAPI::GetSHA256Hash()
{
    return digestBytes(context.get(), EVP_sha256());
}

std::vector<unsigned char> CertificateCAPI::GetKeyIdentifier()
{
    if (!context)
        return {};
    // The pointer stays the property of the certificate, so the bytes are copied out.
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(context.get())) {
        const unsigned char* data = ASN1_STRING_get0_data(ski);
        return std::vector<unsigned char>(data, data + ASN1_STRING_length(ski));
    }
    // Without the extension the identifier is the SHA-1 hash of the public key bits.
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (X509_pubkey_digest(context.get(), EVP_sha1(), out.data(), &size) != 1)
        return {};
    out.resize(size);
    return out;
}

// Without a certificate der is left as it was; a failed encoding leaves it empty.
bool CertificateCAPI::GetEncoded(std::vector<unsigned char>& der)
{
    if (!context)
        return false;
    der = derBytes();
    return !der.empty();
}

std::int64_t CertificateCAPI::GetNotAfter()
{
    return context ? asn1TimeToUnix(X509_get0_notAfter(context.get())) : 0;
}

// The unnamed second argument has no effect. The decision is left to the chain engine, which gets
// both certificates as DER; an issuer of another class or without a certificate gives false.
bool CertificateCAPI::IsIssuedBy(Certificate* issuer, bool, bool checkTime)
{
    auto* other = dynamic_cast<CertificateCAPI*>(issuer);
    if (!context || other == nullptr || !other->context)
        return false;
    const std::vector<unsigned char> subjectDer = derBytes();
    const std::vector<unsigned char> issuerDer = other->derBytes();
    return ::Platform::Chain::verifySubjectCertificate(
        QByteArray(reinterpret_cast<const char*>(subjectDer.data()), int(subjectDer.size())),
        QByteArray(reinterpret_cast<const char*>(issuerDer.data()), int(issuerDer.size())), checkTime);
}

// The status is that of the last step that recorded an error, as a step that passes leaves it
// alone. An expired certificate with a good issuer chain and a good revocation answer ends with
// StatusNotTimeValid and the text "01X1".
void CertificateCAPI::Check(bool crl, bool time, bool chain, std::int64_t at)
{
    timeResult = crlResult = chainResult = CheckNotRun;
    if (!context)
        return;
    // Checked already for the document at hand: its verdict stands.
    const CheckVerdicts::Question question{platform, derBytes(), crl, time, chain, at};
    if (const CheckVerdicts::Verdict* verdict = CheckVerdicts::find(question)) {
        timeResult = verdict->timeResult;
        chainResult = verdict->chainResult;
        crlResult = verdict->crlResult;
        status = verdict->status;
        statusText = verdict->statusText;
        return;
    }
    // Zero means now. The clock is read once, so the three checks below judge the same moment.
    if (at == 0)
        at = static_cast<std::int64_t>(std::time(nullptr));
    statusText = "XXXX";
    status = StatusOK;

    if (time) {
        std::time_t t = static_cast<std::time_t>(at);
        // X509_cmp_time is negative for a field at or before t and positive for a later one. So
        // notBefore may equal t, while notAfter must still lie ahead of it.
        const bool valid = X509_cmp_time(X509_get0_notBefore(context.get()), &t) <= 0 &&
                           X509_cmp_time(X509_get0_notAfter(context.get()), &t) >= 0;
        if (!valid) {
            timeResult = CheckFailed;
            status = StatusNotTimeValid;
        } else {
            timeResult = CheckPassed;
        }
    }
    if (chain)
        chainCheck(crl, at);
    // When a chain check was asked for, revocation is looked at only after it passed; otherwise
    // the CRL character stays 'X'. Without a chain check it runs on its own.
    if (crl && (!chain || chainResult == CheckPassed))
        revocationCheck(at);
    statusText = BuildStatusText(timeResult, chainResult, crlResult);
    // Kept only now that the text is complete, because a later hit takes over all five values and
    // runs no check.
    CheckVerdicts::keep(question, {timeResult, chainResult, crlResult, status, statusText});
}

// Judges up to two chains: the certificate's own, then its issuer's. The second is built when CRL
// checking is asked for, or when the only error of the first is its validity time or time nesting.
void CertificateCAPI::chainCheck(bool crl, std::int64_t at)
{
    chainResult = CheckNotRun;
    // These flags go to the issuer's chain only. The certificate's own chain is built with flags
    // 0, and its own revocation is left to revocationCheck.
    const std::uint32_t revocationFlags = crl ? Chain::RevocationCheckChain : Chain::RevocationCheckCacheOnly;
    const std::vector<unsigned char> der = derBytes();
    const ChainContext chainContext =
        getCertificateChain(QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), at, 0);
    if (!chainContext.built) {
        chainResult = CheckFailed;
        return;
    }
    // An expired certificate alone, or one outside its issuer's period, is judged by its
    // issuer's chain as well. A chain that failed otherwise stays failed whatever its issuer's
    // chain is: the issuer's chain tells nothing of how the certificate itself chains.
    bool issuerStep = crl;
    bool chainFailed = false;
    if (chainContext.errorStatus == Chain::TrustNoError) {
        // The comparison is exact: an expired certificate that also has an untrusted root goes to
        // the last branch and fails there. With expiry alone chainResult stays CheckNotRun until
        // the issuer's chain decides.
        chainResult = CheckPassed;
    } else if (chainContext.errorStatus == Chain::TrustIsNotTimeValid) {
        issuerStep = true;
    } else {
        status = statusOfChainError(chainContext.errorStatus);
        chainResult = CheckFailed;
        // Remembered so that a good issuer chain cannot turn the failure into a pass at the end.
        // For TrustIsNotTimeNested the issuer step still runs, but it can only replace the status.
        chainFailed = true;
        issuerStep = issuerStep || chainContext.errorStatus == Chain::TrustIsNotTimeNested;
    }
    if (!issuerStep)
        return;

    // The issuer's own chain, from the first of the user's and the machine's CA and ROOT
    // stores that holds it: the certificate whose key verifies this one's signature; one that
    // only bears the name is none.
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
            // One store that does not open ends the search, even if a later one might hold the
            // issuer.
            status = StatusStoreNotOpened;
            return;
        }
        for (const auto& entry : store->certificates()) {
            const OpenSsl::X509Ptr candidate =
                OpenSsl::certificateFromDer(entry.der.constData(), std::size_t(entry.der.size()));
            // Compares names and, where present, key identifiers, which is cheap and sorts out
            // most candidates before the signature is verified.
            if (!candidate || X509_check_issued(candidate.get(), context.get()) != X509_V_OK)
                continue;
            EVP_PKEY* key = X509_get0_pubkey(candidate.get());
            // Two CA certificates can bear the same name with different keys; the signature
            // settles which one issued this certificate. The break leaves only the inner loop, so
            // the test for a found issuer below ends the search of the stores.
            if (key != nullptr && X509_verify(context.get(), key) == 1) {
                issuerDer = entry.der;
                break;
            }
        }
        // Entries that did not decode or verify leave errors in OpenSSL's queue, where later code
        // such as VerifyHashCAPI would take them for its own.
        OpenSsl::clearErrors();
        if (!issuerDer.isEmpty())
            break;
    }
    if (issuerDer.isEmpty()) {
        // Only the status changes here; chainResult stays as the own chain left it, which is
        // CheckNotRun for a certificate that was merely expired.
        status = StatusPartialChain;
        return;
    }
    const ChainContext issuerChain = getCertificateChain(issuerDer, at, revocationFlags);
    if (!issuerChain.built) {
        status = StatusChainNotBuilt;
        chainResult = CheckFailed;
        return;
    }
    // Tests the single bit, so a revocation counts beside other errors too. It lies in the
    // issuer's chain, hence an untrusted root; StatusRevoked is set by revocationCheck for the
    // certificate itself.
    if (crl && (issuerChain.errorStatus & Chain::TrustIsRevoked)) {
        status = StatusUntrustedRoot;
        chainResult = CheckFailed;
        return;
    }
    if (issuerChain.errorStatus == Chain::TrustNoError) {
        if (!chainFailed)
            chainResult = CheckPassed;
        return;
    }
    // An issuer outside its validity period is no trusted issuer.
    status = issuerChain.errorStatus == Chain::TrustIsNotTimeValid ? StatusUntrustedRoot
                                                                   : statusOfChainError(issuerChain.errorStatus);
    chainResult = CheckFailed;
}

// Builds the chain once more, now asking for the revocation of the end certificate. Only a
// definite answer gives passed or failed; in every other case crlResult is CheckNotRun and the
// status tells why.
void CertificateCAPI::revocationCheck(std::int64_t at)
{
    const std::vector<unsigned char> der = derBytes();
    const ChainContext chainContext = getCertificateChain(
        QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), at, Chain::RevocationCheckEndCert);
    if (!chainContext.built) {
        status = StatusChainNotBuilt;
        crlResult = CheckNotRun;
        return;
    }
    // Element 0 is the certificate itself. A good answer for it is enough, even if the chain as a
    // whole reports an error.
    const bool endCertGood = !chainContext.elements.empty() && chainContext.elements[0].revocationInfo &&
                             chainContext.elements[0].revocationResult == Chain::RevocationGood;
    const std::uint32_t error = chainContext.errorStatus;
    if (endCertGood || error == Chain::TrustNoError) {
        crlResult = CheckPassed;
    } else if (error & Chain::TrustIsRevoked) {
        // Tested before the unknown cases, so a chain that is both revoked and offline counts as
        // revoked.
        status = StatusRevoked;
        crlResult = CheckFailed;
    } else if (error &
               (Chain::TrustIsOfflineRevocation | Chain::TrustRevocationStatusUnknown | Chain::TrustIsNotTimeValid)) {
        status = StatusRevocationUnknown;
        crlResult = CheckNotRun;
    } else {
        status = StatusRevocationFailure;
        crlResult = CheckNotRun;
    }
}

// Searches the system stores for a CRL of this certificate's issuer and leaves it in crlBytes. A
// store that does not open or a missing issuer sets the status; when just no CRL fits, the status
// stays as it was.
bool CertificateCAPI::findLocalCRL()
{
    CertStoreCAPI ca(platform);
    if (!ca.OpenByName("CA", true)) {
        status = StatusStoreNotOpened;
        return false;
    }
    CertStoreCAPI root(platform);
    if (!root.OpenByName("ROOT", true)) {
        status = StatusRootStoreNotOpened;
        return false;
    }
    std::unique_ptr<CertificateCAPI> issuer(ca.FindIssuer(context.get()));
    // The ROOT collection is asked only when the CA collection has no issuer. The CRLs below come
    // from the CA collection in either case.
    if (!issuer)
        issuer.reset(root.FindIssuer(context.get()));
    if (!issuer) {
        status = StatusCRLIssuerNotFound;
        return false;
    }
    // The key belongs to the issuer's X509 object, so issuer has to live as long as the loop uses
    // it.
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer->getContext());
    const std::time_t now = std::time(nullptr);
    for (const QByteArray& der : ca.Crls()) {
        const OpenSsl::X509CrlPtr crl = OpenSsl::crlFromDer(der.constData(), std::size_t(der.size()));
        if (!crl)
            continue;
        // Each CRL is checked for the issuer, its signature and its time validity.
        std::time_t t = now;
        const X509_CRL* c = crl.get();
        // The name is compared first, and the signature and the times are looked at only on a
        // match, which saves verifying the CRLs of other issuers.
        const bool match = X509_NAME_cmp(X509_CRL_get_issuer(c), X509_get_subject_name(issuer->getContext())) == 0;
        const bool signatureOk = match && issuerKey != nullptr && X509_CRL_verify(crl.get(), issuerKey) == 1;
        // The next update is optional in a CRL; one without it is not taken as expired.
        const bool timeOk =
            match && X509_cmp_time(X509_CRL_get0_lastUpdate(c), &t) <= 0 &&
            (X509_CRL_get0_nextUpdate(c) == nullptr || X509_cmp_time(X509_CRL_get0_nextUpdate(c), &t) >= 0);
        // The first CRL that passes is taken, which need not be the newest of several.
        if (signatureOk && timeOk) {
            crlBytes.assign(der.begin(), der.end());
            return true;
        }
    }
    return false;
}

bool CertificateCAPI::GetCRL(std::vector<unsigned char>& crl)
{
    if (!context)
        return false;
    // Emptied before the search, so that a false return from here on leaves the caller no CRL of
    // an earlier call.
    crl.clear();
    if (!findLocalCRL()) {
        logDebugFormat("Starting CRL download...");
        CRLDownloaderCAPI downloader(this);
        CRLDownloadResult result = downloader.Download();
        if (result.success && result.crl)
            crlBytes = *result.crl;
        else if (!result.success)
            status = result.status;
        // A download can report success and still bring no CRL; an empty one counts as none.
        if (!result.crl || result.crl->empty())
            return false;
    }
    crl = crlBytes;
    return !crl.empty();
}

// SignHash and CreateKeyObject do not catch this exception, so it reaches their callers.
// VerifyHash asks keyAlgorithmOfOid itself and returns an error value instead.
int CertificateCAPI::GetKeyAlgorithm()
{
    const int algorithm = keyAlgorithmOfOid(publicKeyOid());
    if (algorithm == 0)
        throw Exception(0, "Unknown certificate algorithm");
    return algorithm;
}

// Failures give an empty signature, with two exceptions that throw: an unknown key algorithm, and
// a hash type that a CNG key does not take.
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
    // DSA keys are refused here, although VerifyHash accepts DSA signatures.
    if (algorithm != KeyAlgorithmRSA && algorithm != KeyAlgorithmECDSA) {
        logDebugFormat("cannot sign hash with non-rsa/ecdsa key");
        return {};
    }
    if (hash == nullptr)
        return {};
    const std::vector<unsigned char> digest = hash->GetData();
    if (digest.empty())
        return {};
    // Called only for its exception; the name it returns is not needed.
    if (keySpec == CERT_NCRYPT_KEY_SPEC)
        cngHashName(hash->hashType);  // token keys offer SHA-1 and SHA-2 only
    std::vector<unsigned char> signature;
    std::string error;
    // The digest is finished and is not hashed again; the type passed with it tells the key which
    // algorithm made it.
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

// The two routines below use the context, the hash and the first signature byte without testing
// them again, so they rely on the check made here.
int CertificateCAPI::VerifyHash(Hash* hash, const std::vector<unsigned char>& signature)
{
    if (!context || hash == nullptr || signature.empty()) {
        logDebugFormat("Function %s, context or hash or signature buffer or certificate are empty/null!",
                       "Crypto::CertificateCAPI::VerifyHash");
        return HashVerifyError;
    }
    switch (keyAlgorithmOfOid(publicKeyOid())) {
        case KeyAlgorithmRSA:
        case KeyAlgorithmDSA:
            return VerifyHashCAPI(hash, signature);
        case KeyAlgorithmECDSA:
            return VerifyHashCNG(hash, signature);
        default:
            return HashVerifyError;
    }
}

int CertificateCAPI::VerifyHashCAPI(Hash* hash, const std::vector<unsigned char>& signature)
{
    const char* fn = "Crypto::CertificateCAPI::VerifyHashCAPI";
    const std::vector<unsigned char> digest = hash->GetData();
    if (digest.empty()) {
        logDebugFormat("Function %s, hash buffer is empty !", fn);
        return HashVerifyError;
    }
    EVP_PKEY* key = X509_get0_pubkey(context.get());
    if (key == nullptr) {
        logDebugFormat("Function %s, failed to get public key info! %s", fn, opensslErrorText().c_str());
        return HashVerifyError;
    }
    std::vector<unsigned char> sig = signature;
    // A value of 40 bytes, 20 for r and 20 for s, is converted. One that begins with 0x30, the tag
    // of a DER SEQUENCE, is taken as encoded already and passed on unchanged.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA && sig.size() % 2 == 0 && sig.size() <= 128 && sig[0] != 0x30) {
        // DSA values come as r||s; OpenSSL wants DER.
        sig = OpenSsl::ecdsaRawToDer(sig);
    }
    const OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    int result = HashVerifyError;
    // The context must be initialised for verifying before its options are set. The padding is set
    // for RSA keys only, as other key types do not know that option.
    if (ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
        (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) &&
        EVP_PKEY_CTX_set_signature_md(ctx.get(), HashCAPI::digestOf(hash->hashType)) > 0) {
        // OpenSSL returns 1 for a match, 0 for a mismatch and a negative number for an error; the
        // last is split further by whether the error queue holds something.
        const int rc = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size());
        if (rc == 1) {
            result = HashVerifyValid;
        } else if (rc == 0) {
            logDebugFormat("Function %s, bad signature !", fn);
            result = HashVerifyMismatch;
        } else {
            // A malformed signature value is a signature that does not match.
            const bool malformed = !OpenSsl::newestError().empty();
            logDebugFormat("Function %s, bad signature !", fn);
            result = malformed ? HashVerifyMismatch : HashVerifyError;
        }
    } else {
        logDebugFormat("Function %s, failed to create hash!", fn);
    }
    // Cleared last, since the test for a malformed value reads the queue.
    OpenSsl::clearErrors();
    return result;
}

// Takes the signature as raw r||s and converts it to the DER form OpenSSL expects. HashVerifyError
// is returned only for a missing key or an empty digest; after that whatever does not verify, also
// a value that cannot be converted, is a mismatch.
int CertificateCAPI::VerifyHashCNG(Hash* hash, const std::vector<unsigned char>& signature)
{
    EVP_PKEY* key = X509_get0_pubkey(context.get());
    const std::vector<unsigned char> digest = hash->GetData();
    if (key == nullptr || digest.empty())
        return HashVerifyError;
    // Called for its exception alone: a hash type without a CNG name ends the verification here.
    cngHashName(hash->hashType);
    const std::vector<unsigned char> der = OpenSsl::ecdsaRawToDer(signature);
    const OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    int result = HashVerifyMismatch;
    if (ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && !der.empty() &&
        EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1) {
        result = HashVerifyValid;
    } else {
        logDebugFormat("WinCNGCryptoKeyRSA - NCryptVerifySignature failed secStatus=0x%x", 0xC000A000u);
    }
    OpenSsl::clearErrors();
    return result;
}

std::set<int> CertificateCAPI::GetKeyUsage()
{
    // Without the extension X509_get_key_usage returns a value with all bits set, which would read
    // as every usage; the flag tells the two cases apart.
    if (!context || !(X509_get_extension_flags(context.get()) & EXFLAG_KUSAGE))
        return {};
    return keyUsagesOf(X509_get_key_usage(context.get()));
}

// Gives the XML security library a key object for the private key, null when the key cannot be
// acquired. Which class it is depends on the key spec first and the algorithm second.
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
        // The local handle ends with this call; the member keeps the key alive beyond it, until a
        // later call stores another.
        keyHandle = key;
        EVP_PKEY* evp = key->evp();
        if (algorithm == KeyAlgorithmRSA)
            return new OpenSSLCryptoKeyRSA(evp);
        // The key itself is asked for its type here, not the certificate. What is neither RSA nor
        // EC is treated as DSA.
        if (EVP_PKEY_get_base_id(evp) == EVP_PKEY_EC)
            return new OpenSSLCryptoKeyEC(evp);
        return new OpenSSLCryptoKeyDSA(evp);
    }
    // A CNG key is not turned into an OpenSSL key: the wrapper gets the handle itself, together
    // with mustFree.
    if (algorithm == KeyAlgorithmRSA)
        return new WinCNGCryptoKeyRSA(key, true, mustFree);
    if (algorithm == KeyAlgorithmECDSA)
        return new WinCNGCryptoKeyECDSA(key, nullptr, mustFree);
    throw Exception(0, "CNG DSA not supported");
}

}  // namespace Crypto
