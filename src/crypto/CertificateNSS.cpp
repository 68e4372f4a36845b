/*
 * Answers certificate queries and runs certificate checks on one reference-counted NSS
 * certificate. Plain getters read its fields or ask NSS anew on each call, while Check fills a
 * shared set of result fields and a single status. Check first asks CheckVerdicts for an earlier
 * answer; otherwise it runs the time, revocation and chain steps in that order, and a later
 * failing step overwrites the status of an earlier one. The CRL object found on the way is held
 * for GetCRL. Signing and verification both start from a finished digest, with DSA and ECDSA
 * signatures exchanged as DER.
 */
#include "crypto/CertificateNSS.h"

#include <cert.h>
#include <certdb.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secder.h>
#include <secerr.h>
#include <sechash.h>
#include <secitem.h>

#include <algorithm>
#include <set>
#include <xsec/enc/NSS/NSSCryptoKeyDSA.hpp>
#include <xsec/enc/NSS/NSSCryptoKeyRSA.hpp>

#include "base/LogFormat.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/CRL.h"
#include "crypto/CheckVerdicts.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/Hash.h"
#include "crypto/HashNSS.h"
#include "crypto/NSSCryptoKeyECDSA.h"
#include "crypto/NssItem.h"

namespace Crypto {

namespace {

// Takes over a string that NSS allocated: the text is copied and the original goes back through
// PORT_Free, the counterpart of NSS's allocator. Null gives an empty string.
std::string takeNssString(char* text)
{
    if (!text)
        return {};
    std::string result(text);
    PORT_Free(text);
    return result;
}

// The first of the name's attributes, in the order the getters are given.
template <typename... Getters>
std::string firstNameAttribute(const CERTName* name, Getters... getters)
{
    // The braces form an initializer list, so the getters must all have one type. Later getters
    // are not called once one gives text: a name without a common name but with the unit "Sales"
    // gives "Sales".
    for (auto getter : {getters...}) {
        std::string value = takeNssString(getter(name));
        if (!value.empty())
            return value;
    }
    return {};
}

// HASH_HashBuf writes a full digest without being told the buffer's size, so length must be the
// digest length of kind. A failed hash gives an empty vector, not zero bytes.
std::vector<unsigned char> hashDer(const CERTCertificate* cert, HASH_HashType kind, unsigned int length)
{
    std::vector<unsigned char> digest(length);
    if (HASH_HashBuf(kind, digest.data(), cert->derCert.data, cert->derCert.len) != SECSuccess)
        return {};
    return digest;
}

// The signature algorithm for VFY_VerifyDigest by key kind and hash type; unknown where the
// table offers none (MD5) or NSS does not know it.
SECOidTag verifyTag(KeyType kind, int hashType)
{
    const HashAlgorithm& algorithm = hashAlgorithm(hashType);
    // VFY_VerifyDigest wants the combined algorithm (key kind plus hash), so the key kind selects
    // the column of the table. Other key kinds have no OID here.
    const char* oid = kind == rsaKey   ? algorithm.rsaOid
                      : kind == dsaKey ? algorithm.dsaOid
                      : kind == ecKey  ? algorithm.ecdsaOid
                                       : nullptr;
    return SECOidTag(HashNSS::OidTag(oid));
}

// SGN_Digest wants the OID of the hash alone, since the private key already settles the other
// half; this is why signing does not share verifyTag.
SECOidTag signDigestTag(int hashType)
{
    return SECOidTag(HashNSS::OidTag(hashAlgorithm(hashType).oid));
}

}  // namespace

// Null or empty input leaves the certificate null, a state the other methods test for before they
// touch NSS.
CertificateNSS::CertificateNSS(const unsigned char* der, int length, Platform* platform) : Certificate(platform)
{
    logDebugFormat("Find certificate from database");
    if (!der || length <= 0)
        return;
    SECItem item;
    item.type = siBuffer;
    // SECItem has no const form, hence the cast. The last argument of CERT_NewTempCertificate
    // makes NSS copy the bytes, so the caller's buffer need not outlive the constructor.
    item.data = const_cast<unsigned char*>(der);
    item.len = unsigned(length);
    CERTCertDBHandle* db = CERT_GetDefaultCertDB();
    // Whichever call succeeds returns one reference, which the destructor or Assign gives back.
    certificate = CERT_FindCertByDERCert(db, &item);
    if (!certificate)
        certificate = CERT_NewTempCertificate(db, &item, nullptr, PR_FALSE, PR_TRUE);
}

// CERT_DupCertificate only raises the reference count; the caller keeps, and must still release,
// its own reference.
CertificateNSS::CertificateNSS(CERTCertificate* cert, Platform* platform)
    : Certificate(platform), certificate(cert ? CERT_DupCertificate(cert) : nullptr)
{
}

// The held CRL is not carried over either. ChainVerifies relies on the copy having result fields
// of its own.
CertificateNSS::CertificateNSS(const CertificateNSS& other)
    : Certificate(other.platform), certificate(other.certificate ? CERT_DupCertificate(other.certificate) : nullptr)
{
}

CertificateNSS::~CertificateNSS()
{
    if (certificate)
        CERT_DestroyCertificate(certificate);
}

Certificate* CertificateNSS::Clone()
{
    return new CertificateNSS(*this);
}

// A certificate of another implementation, a null pointer or the object itself leaves everything
// as it was.
Certificate* CertificateNSS::Assign(Certificate* other)
{
    auto* source = dynamic_cast<CertificateNSS*>(other);
    if (!source || source == this)
        return this;
    // The new reference is taken before the old one is dropped, because both objects may share the
    // same NSS certificate.
    CERTCertificate* replacement = source->certificate ? CERT_DupCertificate(source->certificate) : nullptr;
    if (certificate)
        CERT_DestroyCertificate(certificate);
    certificate = replacement;
    platform = source->platform;
    // This CRL was looked up for the previous certificate's issuer, so the next GetCRL has to
    // search again.
    crl.reset();
    statusText = "XXXX";
    status = StatusOK;
    return this;
}

std::string CertificateNSS::GetDisplayName()
{
    if (!certificate)
        return {};
    return firstNameAttribute(&certificate->subject, &CERT_GetCommonName, &CERT_GetOrgUnitName, &CERT_GetOrgName,
                              &CERT_GetCertEmailAddress);
}

// The flag changes only the order of preference. For an issuer with common name "Root 1" and unit
// "PKI", true gives "Root 1" and false gives "PKI"; either way the remaining attributes serve as
// fallbacks.
std::string CertificateNSS::GetIssuerShortName(bool cn)
{
    if (!certificate)
        return {};
    const CERTName* issuer = &certificate->issuer;
    if (cn)
        return firstNameAttribute(issuer, &CERT_GetCommonName, &CERT_GetOrgUnitName, &CERT_GetOrgName,
                                  &CERT_GetCertEmailAddress);
    return firstNameAttribute(issuer, &CERT_GetOrgUnitName, &CERT_GetOrgName, &CERT_GetCommonName,
                              &CERT_GetCertEmailAddress);
}

std::string CertificateNSS::GetSubjectDN()
{
    if (!certificate)
        return {};
    // CERT_NameToAscii allocates its result, so takeNssString must copy and free it before
    // ReverseDN works on the text.
    return ReverseDN(takeNssString(CERT_NameToAscii(&certificate->subject)));
}

std::string CertificateNSS::GetIssuerDN()
{
    if (!certificate)
        return {};
    return ReverseDN(takeNssString(CERT_NameToAscii(&certificate->issuer)));
}

// Searches for the key on every call instead of remembering an answer. The handle found is a
// reference of its own and must be destroyed even though only its existence matters.
bool CertificateNSS::HasPrivateKey()
{
    if (!certificate)
        return false;
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(certificate, nullptr);
    if (!key)
        return false;
    SECKEY_DestroyPrivateKey(key);
    return true;
}

BigInteger CertificateNSS::GetSerialNumber()
{
    if (!certificate || !certificate->serialNumber.data)
        return BigInteger();
    // The number reader takes the least significant byte first.
    std::vector<unsigned char> bytes(certificate->serialNumber.data,
                                     certificate->serialNumber.data + certificate->serialNumber.len);
    // DER stores the most significant byte first: the serial bytes 01 02 become 02 01 here and are
    // read as 258.
    std::reverse(bytes.begin(), bytes.end());
    // The sign is fixed as positive, so a first byte with its high bit set does not turn the
    // serial negative.
    return bigIntegerFromBytes(bytes.data(), unsigned(bytes.size()), BigInteger::positive);
}

// The hash covers the complete DER encoding, signature included, which makes it the usual
// thumbprint.
std::vector<unsigned char> CertificateNSS::GetSHA1Hash()
{
    return certificate ? hashDer(certificate, HASH_AlgSHA1, SHA1_LENGTH) : std::vector<unsigned char>();
}

std::vector<unsigned char> CertificateNSS::GetSHA256Hash()
{
    return certificate ? hashDer(certificate, HASH_AlgSHA256, SHA256_LENGTH) : std::vector<unsigned char>();
}

// Reads the subject key identifier extension only. A certificate without it gives an empty result;
// no identifier is computed from the public key instead.
std::vector<unsigned char> CertificateNSS::GetKeyIdentifier()
{
    if (!certificate)
        return {};
    SECItem keyId = {siBuffer, nullptr, 0};
    if (CERT_FindSubjectKeyIDExtension(certificate, &keyId) != SECSuccess || !keyId.data)
        return {};
    std::vector<unsigned char> result(keyId.data, keyId.data + keyId.len);
    // PR_FALSE frees just the data, because the SECItem itself lives on the stack.
    SECITEM_FreeItem(&keyId, PR_FALSE);
    return result;
}

// On false the caller's vector keeps its former content.
bool CertificateNSS::GetEncoded(std::vector<unsigned char>& der)
{
    if (!certificate)
        return false;
    der.assign(certificate->derCert.data, certificate->derCert.data + certificate->derCert.len);
    return true;
}

// Reuses the CRL left by Check or by an earlier call as long as it has bytes, and imports one
// otherwise.
bool CertificateNSS::GetCRL(std::vector<unsigned char>& der)
{
    if (!certificate)
        return false;
    if (!crl || crl->GetCRLBytes().empty()) {
        // The reason of a failed lookup stays with the CRL object, not the certificate.
        std::unique_ptr<CRL> lookup(new CRL(this));
        if (!lookup->Import())
            return false;
        // The member is replaced only after a successful import, so a failed lookup changes
        // nothing in this certificate.
        crl = std::move(lookup);
    }
    der = crl->GetCRLBytes();
    return true;
}

// PRTime counts microseconds and callers get seconds: 5,000,000 becomes 5. Zero stands for a
// missing certificate or unreadable validity times.
std::int64_t CertificateNSS::GetNotAfter()
{
    if (!certificate)
        return 0;
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(certificate, &notBefore, &notAfter) != SECSuccess)
        return 0;
    return std::int64_t(notAfter / PR_USEC_PER_SEC);
}

// Decides by signature: the issuer's public key must verify this certificate's signed data. Names
// are not compared, and the issuer's own chain is not examined.
bool CertificateNSS::IsIssuedBy(Certificate* issuer, bool, bool checkTime)
{
    auto* issuerNss = dynamic_cast<CertificateNSS*>(issuer);
    if (!certificate || !issuerNss || !issuerNss->certificate)
        return false;
    // The time tested is the issuer's validity at this moment, not that of the certificate itself.
    if (checkTime && CERT_CheckCertValidTimes(issuerNss->certificate, PR_Now(), PR_FALSE) != secCertTimeValid)
        return false;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(issuerNss->certificate);
    if (!key)
        return false;
    const bool verified = CERT_VerifySignedDataWithPublicKey(&certificate->signatureWrap, key, nullptr) == SECSuccess;
    SECKEY_DestroyPublicKey(key);
    return verified;
}

void CertificateNSS::Check(bool checkCRL, bool time, bool chain, std::int64_t at)
{
    // Checked already for the document at hand: its verdict stands.
    CheckVerdicts::Question question{platform, {}, checkCRL, time, chain, at};
    // Without a certificate the bytes stay empty, and CheckVerdicts then neither finds nor keeps
    // anything, so such a check runs each time.
    if (certificate)
        question.der.assign(certificate->derCert.data, certificate->derCert.data + certificate->derCert.len);
    // A hit restores the five result fields but not the CRL object, so a later GetCRL may still
    // have to look one up.
    if (const CheckVerdicts::Verdict* verdict = CheckVerdicts::find(question)) {
        timeResult = verdict->timeResult;
        chainResult = verdict->chainResult;
        crlResult = verdict->crlResult;
        status = verdict->status;
        statusText = verdict->statusText;
        return;
    }
    status = StatusOK;
    timeResult = chainResult = crlResult = CheckNotRun;
    // The caller's time is in seconds, with 0 for now, while NSS wants microseconds: 5 becomes
    // 5,000,000. The steps below share this one moment.
    const std::int64_t atSeconds = at == 0 ? std::int64_t(PR_Now() / PR_USEC_PER_SEC) : at;
    const std::int64_t atMicros = atSeconds * PR_USEC_PER_SEC;

    if (time) {
        // A missing certificate counts as a failed time check, not as one that did not run.
        if (certificate && CERT_CheckCertValidTimes(certificate, atMicros, PR_TRUE) == secCertTimeValid) {
            timeResult = CheckPassed;
        } else {
            timeResult = CheckFailed;
            status = StatusNotTimeValid;
        }
    }
    // The CRL comes from the database, or is fetched only once the chain verified (the
    // downloader sees to that).
    if (checkCRL && certificate) {
        crl.reset(new CRL(this));
        // When the import fails, the revocation result stays CheckNotRun and only the status,
        // taken from the CRL object, tells why.
        if (crl->Import())
            CheckRevocation(atMicros);
        else
            status = crl->GetStatus();
    }
    // CheckChain sets the status only on failure, so an expired certificate with a sound chain
    // ends with a failed time result, a passed chain result and StatusNotTimeValid.
    if (chain) {
        if (certificate) {
            CheckChain(atMicros);
        } else {
            chainResult = CheckFailed;
            status = StatusChainNotBuilt;
        }
    }
    statusText = BuildStatusText(timeResult, chainResult, crlResult);
    // Kept under the question as asked, so a check for time 0 is found again by the next check for
    // 0 although the clock has moved on.
    CheckVerdicts::keep(question, {timeResult, chainResult, crlResult, status, statusText});
}

bool CertificateNSS::ChainVerifies(std::int64_t atMicros) const
{
    if (!certificate)
        return false;
    // CheckChain writes result fields and status, so it runs on a copy that shares the NSS
    // certificate. Unlike Check, this method takes its time in microseconds.
    CertificateNSS alone(*this);
    alone.CheckChain(atMicros == 0 ? std::int64_t(PR_Now()) : atMicros);
    return alone.chainResult == CheckPassed;
}

// Needs a certificate; Check calls it only with one, after the CRL import succeeded. The result
// passes or fails only if the database has both the CRL and the issuer and the CRL's signature
// verifies. Otherwise it stays CheckNotRun and the status is untouched.
void CertificateNSS::CheckRevocation(std::int64_t atMicros)
{
    crlResult = CheckNotRun;
    CERTCertDBHandle* db = CERT_GetDefaultCertDB();
    CERTSignedCrl* issuerCrl = SEC_FindCrlByName(db, &certificate->derIssuer, SEC_CRL_TYPE);
    CERTCertificate* issuer = CERT_FindCertByName(db, &certificate->derIssuer);
    if (issuerCrl && issuer && SECITEM_CompareItem(&issuerCrl->crl.derName, &certificate->derIssuer) == SECEqual &&
        CERT_VerifySignedData(&issuerCrl->signatureWrap, issuer, PR_Now(), nullptr) == SECSuccess) {
        bool revoked = false;
        // The entries form a null-terminated array, and the array pointer itself is null for a CRL
        // that lists nothing.
        for (CERTCrlEntry** entry = issuerCrl->crl.entries; entry && *entry && !revoked; ++entry) {
            if (SECITEM_CompareItem(&(*entry)->serialNumber, &certificate->serialNumber) != SECEqual)
                continue;
            PRTime revokedAt = 0;
            // A revocation counts from its own moment on: with a date of 2000, a check at 1999
            // does not count it and one at 2000 does. An unreadable date counts as revoked.
            if (DER_DecodeTimeChoice(&revokedAt, &(*entry)->revocationDate) != SECSuccess || revokedAt <= atMicros)
                revoked = true;
        }
        if (revoked) {
            crlResult = CheckFailed;
            status = StatusRevoked;
        } else {
            crlResult = CheckPassed;
        }
    }
    if (issuerCrl)
        SEC_DestroyCrl(issuerCrl);
    if (issuer)
        CERT_DestroyCertificate(issuer);
}

// Defined here because the header only forward-declares the key structure. unique_ptr does not
// call it for null.
void CertificateNSS::PublicKeyRelease::operator()(SECKEYPublicKeyStr* key) const
{
    SECKEY_DestroyPublicKey(key);
}

CertificateNSS::OwnedPublicKey CertificateNSS::ExtractPublicKey(int kind) const
{
    OwnedPublicKey key(certificate ? CERT_ExtractPublicKey(certificate) : nullptr);
    // A key of another kind is released at once, so a caller can use the kind-specific part of a
    // non-null result without testing again.
    if (key && key->keyType != KeyType(kind))
        key.reset();
    return key;
}

// Depth matters for expiry and revocation: at depth 0 they describe the certificate itself, while
// higher up they discredit the path. An expired certificate gives StatusNotTimeValid at depth 0
// and StatusUntrustedRoot at depth 2.
int CertificateNSS::StatusForVerifyError(long error, unsigned int depth)
{
    switch (error) {
        case SEC_ERROR_BAD_SIGNATURE:
        case SEC_ERROR_CERT_SIGNATURE_ALGORITHM_DISABLED:
            return StatusInvalidSignature;
        case SEC_ERROR_UNKNOWN_ISSUER:
            return StatusPartialChain;
        case SEC_ERROR_UNTRUSTED_ISSUER:
        case SEC_ERROR_UNTRUSTED_CERT:
        case SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE:
            return StatusUntrustedRoot;
        case SEC_ERROR_EXPIRED_CERTIFICATE:
            return depth == 0 ? StatusNotTimeValid : StatusUntrustedRoot;
        case SEC_ERROR_REVOKED_CERTIFICATE:
            return depth == 0 ? StatusRevoked : StatusUntrustedRoot;
        case SEC_ERROR_INADEQUATE_KEY_USAGE:
        case SEC_ERROR_INADEQUATE_CERT_TYPE:
        case SEC_ERROR_CERT_USAGES_INVALID:
            return StatusInvalidUsage;
        case SEC_ERROR_CRL_EXPIRED:
        case SEC_ERROR_CRL_BAD_SIGNATURE:
        case SEC_ERROR_CRL_INVALID:
        case SEC_ERROR_CRL_NOT_YET_VALID:
            return StatusRevocationUnknown;
        default:
            return StatusOtherChainError;
    }
}

// Builds and verifies the chain up to a root trusted for any purpose, every signature
// included; the certificate's own validity period is the time check's business.
void CertificateNSS::CheckChain(std::int64_t atMicros)
{
    chainResult = CheckNotRun;
    CERTVerifyLog log = {};
    // NSS allocates the log's nodes from this arena. Given a log, it records errors and carries on
    // instead of stopping at the first, which lets the loop below weigh each one.
    log.arena = PORT_NewArena(2048);
    if (!log.arena) {
        chainResult = CheckFailed;
        status = StatusChainNotBuilt;
        return;
    }
    // Verified as if for a CA, so that the chain is built to a root trusted for any
    // purpose; the certificate's own validity and key usage are left out of the verdict.
    const SECStatus verified =
        CERT_VerifyCert(CERT_GetDefaultCertDB(), certificate, PR_TRUE, certUsageAnyCA, atMicros, nullptr, &log);
    // Read straight after the verification, since later NSS calls on this thread may replace the
    // error code.
    const PRErrorCode lastError = PORT_GetError();
    std::set<int> statuses;
    for (CERTVerifyLogNode* node = log.head; node; node = node->next) {
        // Only depth 0 is excused: the same expiry error on an issuing certificate at depth 1
        // still fails the chain.
        if (node->depth == 0 &&
            (node->error == SEC_ERROR_EXPIRED_CERTIFICATE || node->error == SEC_ERROR_INADEQUATE_KEY_USAGE ||
             node->error == SEC_ERROR_INADEQUATE_CERT_TYPE))
            continue;
        // Being a set, it collapses repeats: two errors that map to the same status still yield
        // that one status below.
        statuses.insert(StatusForVerifyError(node->error, node->depth));
        logDebugFormat("Chain verification error %ld at depth %u", node->error, node->depth);
    }
    // Each node holds a certificate reference that freeing the arena would not release, so the
    // references go first, while the nodes still exist.
    for (CERTVerifyLogNode* node = log.head; node; node = node->next) {
        if (node->cert)
            CERT_DestroyCertificate(node->cert);
    }
    PORT_FreeArena(log.arena, PR_FALSE);

    // NSS may report failure although just excused errors were logged: an expired certificate
    // under a sound chain gives a count of 1 and no statuses, and passes. A failure with an empty
    // log does not pass, as nothing explains it.
    if (statuses.empty() && (verified == SECSuccess || log.count > 0)) {
        chainResult = CheckPassed;
        return;
    }
    chainResult = CheckFailed;
    // With nothing logged, the last NSS error decides. A single kind of problem gives its own
    // status; a mix, such as StatusUntrustedRoot with StatusInvalidUsage, gives
    // StatusOtherChainError.
    if (statuses.empty())
        status = lastError ? StatusForVerifyError(lastError, 0) : StatusChainNotBuilt;
    else if (statuses.size() == 1)
        status = *statuses.begin();
    else
        status = StatusOtherChainError;
}

int CertificateNSS::GetKeyAlgorithm()
{
    SECKEYPublicKey* key = certificate ? CERT_ExtractPublicKey(certificate) : nullptr;
    // The kind is copied out before the key is released. A missing certificate or unreadable key
    // becomes nullKey and ends in the same exception as an unsupported kind.
    const KeyType kind = key ? key->keyType : nullKey;
    if (key)
        SECKEY_DestroyPublicKey(key);
    switch (kind) {
        case rsaKey:
            return KeyAlgorithmRSA;
        case dsaKey:
            return KeyAlgorithmDSA;
        case ecKey:
            return KeyAlgorithmECDSA;
        default:
            throw Exception(0, "Unknown public key algorithm");
    }
}

// An empty vector is the answer to every failure: no certificate, hash, private key or digest, or
// a signing error.
std::vector<unsigned char> CertificateNSS::SignHash(Hash* hash)
{
    if (!certificate || !hash)
        return {};
    const std::vector<unsigned char> digest = hash->GetData();
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(certificate, nullptr);
    if (!key)
        return {};
    SECItem digestItem = nssItemOf(digest);
    SECItem result = {siBuffer, nullptr, 0};
    std::vector<unsigned char> signature;
    if (!digest.empty() && SGN_Digest(key, signDigestTag(hash->hashType), &result, &digestItem) == SECSuccess) {
        if (key->keyType == ecKey || key->keyType == dsaKey) {
            // NSS gives r and s side by side; signatures carry (and VerifyHash reads) their
            // DER sequence.
            SECItem der = {siBuffer, nullptr, 0};
            // The total length tells the encoder where r ends and s begins: 64 bytes are split
            // into two numbers of 32.
            if (DSAU_EncodeDerSigWithLen(&der, &result, result.len) == SECSuccess)
                signature.assign(der.data, der.data + der.len);
            if (der.data)
                SECITEM_FreeItem(&der, PR_FALSE);
        } else {
            signature.assign(result.data, result.data + result.len);
        }
    }
    // Tested by pointer and not by the signing outcome, so the buffer is released on whichever
    // path was taken.
    if (result.data)
        SECITEM_FreeItem(&result, PR_FALSE);
    SECKEY_DestroyPrivateKey(key);
    return signature;
}

// HashVerifyError means the comparison could not be attempted, for want of a certificate, key or
// digest. Once NSS is asked, any refusal, an unsupported algorithm included, is reported as
// HashVerifyMismatch.
int CertificateNSS::VerifyHash(Hash* hash, const std::vector<unsigned char>& signature)
{
    if (!certificate || !hash)
        return HashVerifyError;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(certificate);
    if (!key)
        return HashVerifyError;
    const std::vector<unsigned char> digest = hash->GetData();
    if (digest.empty()) {
        SECKEY_DestroyPublicKey(key);
        return HashVerifyError;
    }
    SECItem digestItem = nssItemOf(digest);
    SECItem signatureItem = nssItemOf(signature);
    const SECStatus verified =
        VFY_VerifyDigest(&digestItem, key, &signatureItem, verifyTag(key->keyType, hash->hashType), nullptr);
    SECKEY_DestroyPublicKey(key);
    return verified == SECSuccess ? HashVerifyValid : HashVerifyMismatch;
}

std::set<int> CertificateNSS::GetKeyUsage()
{
    // NSS sets keyUsage to permit everything when the extension is absent, so the presence flag
    // must be tested first; absence gives an empty set.
    if (!certificate || !certificate->keyUsagePresent)
        return {};
    return keyUsagesOf(certificate->keyUsage);
}

// Needs both halves of the key pair: a certificate whose private key cannot be found gives null,
// even for uses that need only the public key.
XSECCryptoKey* CertificateNSS::CreateKeyObject()
{
    if (!certificate)
        return nullptr;
    logDebugFormat("Getting certificate key handles");
    SECKEYPublicKey* publicKey = CERT_ExtractPublicKey(certificate);
    if (!publicKey)
        return nullptr;
    logDebugFormat("Public key handle retrieved.");
    SECKEYPrivateKey* privateKey = PK11_FindKeyByAnyCert(certificate, nullptr);
    if (!privateKey) {
        SECKEY_DestroyPublicKey(publicKey);
        return nullptr;
    }
    logDebugFormat("Private key handle retrieved.");
    logDebugFormat("Creating key objects");
    // The three supported kinds hand both handles to the new key object without releasing them
    // here; the default branch has no such taker and must destroy them itself. The caller receives
    // a newly allocated object.
    switch (publicKey->keyType) {
        case rsaKey:
            return new NSSCryptoKeyRSA(publicKey, privateKey);
        case ecKey:
            return new NSSCryptoKeyECDSA(publicKey, privateKey);
        case dsaKey:
            return new NSSCryptoKeyDSA(publicKey, privateKey);
        default:
            SECKEY_DestroyPublicKey(publicKey);
            SECKEY_DestroyPrivateKey(privateKey);
            return nullptr;
    }
}

bool CertificateNSS::IsHardwareToken()
{
    // A certificate that belongs to no slot is reported as not being on hardware.
    return certificate && certificate->slot && PK11_IsHW(certificate->slot);
}

}  // namespace Crypto
