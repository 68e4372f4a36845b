#pragma once

#include <set>
#include <string>

// Numeric codes that cross the crypto interfaces (certificates, stores, hashes, keys, CMS).
namespace Crypto {

// Hash type: 1 SHA-1, 2 MD5, 4 SHA-256, 5 SHA-384, 6 SHA-512; 3 and every other value mean SHA-1.
enum HashType : int {
    HashSHA1 = 1,
    HashMD5 = 2,
    HashSHA1Alt = 3,
    HashSHA256 = 4,
    HashSHA384 = 5,
    HashSHA512 = 6,
};

// What a hash type stands for: its digest and the signature algorithms made with it.
struct HashAlgorithm {
    HashType type;        // HashSHA1 for 3 and for every value not listed above
    int nid;              // OpenSSL's digest
    unsigned int size;    // digest bytes
    const char* cngName;  // the name token keys know it by; null where they refuse it (MD5)
    const char* oid;      // the digest algorithm
    const char* rsaOid;   // signature algorithms with this digest; null where none is offered
    const char* dsaOid;
    const char* ecdsaOid;
};

// The one table of hash types; every value has a row (see HashAlgorithm::type).
const HashAlgorithm& hashAlgorithm(int hashType);

// Key algorithm of a certificate's public key.
enum KeyAlgorithm : int {
    KeyAlgorithmRSA = 1,    // "1.2.840.113549.1.1.1"
    KeyAlgorithmDSA = 2,    // "1.2.840.10040.4.1", or the older "1.3.14.3.2.12"
    KeyAlgorithmECDSA = 3,  // "1.2.840.10045.2.1"
};

// Type held by a PublicKey.
enum PublicKeyType : int {
    PublicKeyTypeRSA = 0,
    PublicKeyTypeDSS = 1,
    PublicKeyTypeECDSA = 2,
};

// Store type for CertStore::Open; any other value means personal certificates.
enum CertStoreType : int {
    StorePersonal = 0,
    StoreTrustedRoots = 1,
    StoreOtherPeople = 2,
    StoreTrustedRootsAlt = 3,
    StorePersonalAndOtherPeople = 4,
};

// Result of one check of Certificate::Check.
enum CheckResult : int {
    CheckPassed = 0,
    CheckFailed = 1,
    CheckNotRun = 2,
};

// Key usage numbers of Certificate::GetKeyUsage.
enum KeyUsage : int {
    KeyUsageDataEncipherment = 1,
    KeyUsageDigitalSignature = 2,
    KeyUsageKeyAgreement = 3,
    KeyUsageKeyCertSign = 4,
    KeyUsageKeyEncipherment = 5,
    KeyUsageNonRepudiation = 6,
    KeyUsageCRLSign = 7,
};

// The KeyUsage numbers of a certificate's key-usage bits (X.509 order: digitalSignature is
// 0x80, nonRepudiation 0x40, ... cRLSign 0x02).
std::set<int> keyUsagesOf(unsigned int bits);

// Certificate::VerifyHash result.
enum HashVerifyResult : int {
    HashVerifyValid = 0,
    HashVerifyMismatch = 1,
    HashVerifyError = 2,
};

// CMSignature::Verify result.
enum CMSVerifyResult : int {
    CMSVerifyValid = 0,
    CMSVerifyInvalid = 1,
    CMSVerifyNoSignerCertificate = 3,
    CMSVerifyNoContentHash = 4,
};

// Certificate status (GetStatus): 1 no error, every error negative.
enum CertificateStatus : int {
    StatusOK = 1,
    StatusChainNotBuilt = -15,
    StatusNotTimeValid = -16,
    StatusNotTimeNested = -17,
    StatusInvalidSignature = -18,
    StatusInvalidUsage = -19,
    StatusUntrustedRoot = -20,
    StatusCyclic = -21,
    StatusPartialChain = -22,
    StatusCTLNotTimeValid = -23,
    StatusCTLInvalidSignature = -24,
    StatusCTLInvalidUsage = -25,
    StatusOtherChainError = -26,
    StatusStoreNotOpened = -27,
    StatusRootStoreNotOpened = -28,
    StatusRevoked = -30,
    StatusRevocationUnknown = -31,
    StatusRevocationFailure = -32,
    StatusCRLNotAdded = -33,
    StatusNoCRLDistributionPoint = -34,
    StatusCRLDistributionPointUndecodable = -35,
    StatusNoCRLDownloaded = -36,
    StatusCRLIssuerNotFound = -37,
};

// Store numbers under which the signing library registers its platforms.
enum StoreNumber : int {
    StoreNumberCertStore = 1,
    StoreNumberNSS = 3,
};

// Public-key algorithm OIDs.
constexpr const char* OidRSA = "1.2.840.113549.1.1.1";
constexpr const char* OidDSA = "1.3.14.3.2.12";
constexpr const char* OidDSAPkix = "1.2.840.10040.4.1";
constexpr const char* OidECDSA = "1.2.840.10045.2.1";

// The KeyAlgorithm of a SubjectPublicKeyInfo algorithm OID; 0 for one that is none of them.
// DSA keys are named by either OID: certificates today carry the PKIX one, old ones the OIW one.
int keyAlgorithmOfOid(const std::string& oid);

}  // namespace Crypto
