#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

// Certificate chains on Linux, in place of the system's chain engine: OpenSSL builds and
// verifies the chain at a given time; trust anchors are the certificates of the user's and
// the machine's "ROOT" stores (the machine one with the system trust bundle), further
// issuers come from the "CA" and "MY" stores; CRLs come from the "CA" and "ROOT" stores. A process
// reads them once and again only when their files change (ChainStores).
// A certificate's issuer is the one whose key verifies its signature: a certificate made in a
// trusted name by another key finds no issuer, however well its names match.
// Errors are reported with the trust-status bit values of the Windows chain engine so that
// callers can test them as that engine's results.
namespace Platform {
namespace Chain {

// Trust-status error bits (per element and, OR-ed, for the chain).
enum TrustError : std::uint32_t {
    TrustNoError = 0x00000000,
    TrustIsNotTimeValid = 0x00000001,
    TrustIsNotTimeNested = 0x00000002,
    TrustIsRevoked = 0x00000004,
    TrustIsNotSignatureValid = 0x00000008,
    TrustIsNotValidForUsage = 0x00000010,
    TrustIsUntrustedRoot = 0x00000020,
    TrustRevocationStatusUnknown = 0x00000040,
    TrustIsCyclic = 0x00000080,
    TrustInvalidExtension = 0x00000100,
    TrustInvalidPolicyConstraints = 0x00000200,
    TrustInvalidBasicConstraints = 0x00000400,
    TrustInvalidNameConstraints = 0x00000800,
    TrustHasNotSupportedNameConstraint = 0x00001000,
    TrustHasNotPermittedNameConstraint = 0x00004000,
    TrustHasExcludedNameConstraint = 0x00008000,
    TrustIsPartialChain = 0x00010000,
    TrustCtlIsNotTimeValid = 0x00020000,
    TrustCtlIsNotSignatureValid = 0x00040000,
    TrustCtlIsNotValidForUsage = 0x00080000,
    TrustIsOfflineRevocation = 0x01000000,
    TrustNoIssuanceChainPolicy = 0x02000000,
};

// Revocation flags of getCertificateChain.
enum RevocationFlag : std::uint32_t {
    RevocationNone = 0,
    RevocationCheckEndCert = 0x10000000,
    RevocationCheckChain = 0x20000000,
    RevocationCheckChainExcludeRoot = 0x40000000,
    RevocationCheckCacheOnly = 0x80000000,
};

// Revocation result of an element.
enum RevocationResult : std::uint32_t {
    RevocationGood = 0,
    RevocationRevoked = 0x80092010,  // CRYPT_E_REVOKED
    RevocationNoCheck = 0x80092012,  // CRYPT_E_NO_REVOCATION_CHECK
    RevocationOffline = 0x80092013,  // CRYPT_E_REVOCATION_OFFLINE
};

struct ChainElement {
    QByteArray der;
    std::uint32_t errorStatus = 0;
    bool revocationInfo = false;  // a revocation check ran for this element
    std::uint32_t revocationResult = RevocationGood;
};

struct ChainContext {
    bool built = false;  // false: the certificate could not be decoded
    // The chain reached a trusted root, each certificate signed by the key of the next, and
    // nothing but validity periods failed: only such a chain's revocation is fetched.
    bool trusted = false;
    std::uint32_t errorStatus = 0;       // OR of the elements' errors
    std::vector<ChainElement> elements;  // end certificate first
};

// Builds and checks the chain of a DER certificate at `at` (seconds since 1970 UTC).
// Revocation: none without flags; the end certificate with RevocationCheckEndCert; every
// element but a self-signed trust anchor with RevocationCheckChain (or ...ExcludeRoot).
// A certificate is judged by the newest CRL of its issuer that is current at `at`: one in the
// stores, else (unless RevocationCheckCacheOnly) one fetched from the distribution points it
// names (setCrlFetch), only for a trusted chain: nothing a certificate names is fetched before
// its chain verified. A certificate without such a CRL gets TrustRevocationStatusUnknown |
// TrustIsOfflineRevocation.
ChainContext getCertificateChain(const QByteArray& der, std::int64_t at, std::uint32_t flags);

// The CRLs (DER) of the distribution points certificate `index` of `chain` names (DER, the end
// certificate first, a trusted chain: `index` + 1 is its issuer), fetched within the program's
// revocation deadline, each signed by that issuer (and kept where later checks find them); what
// could not be fetched is left out.
using CrlFetch = std::vector<QByteArray> (*)(const std::vector<QByteArray>& chain, std::size_t index);
// Sets how a revocation check fetches CRLs; null (the start) fetches none.
void setCrlFetch(CrlFetch fetch);

// The chain `chain` (DER, the end certificate first, then issuers) makes as it verifies to a
// trusted root of the stores, each certificate signed by the key of the next, whatever the
// validity periods (the trusted root included, the end certificate first); empty when it does
// not verify. For a program that is asked for the CRL of a chain another one verifies.
std::vector<QByteArray> verifiedChain(const std::vector<QByteArray>& chain);
// The same to one of the trust anchors given (DER) instead of the stores' roots.
std::vector<QByteArray> verifiedChain(const std::vector<QByteArray>& chain, const std::vector<QByteArray>& anchors);

// True when `issuer` names and signed `subject` (signature checked); with checkTime the
// subject must also be inside its validity period now.
bool verifySubjectCertificate(const QByteArray& subject, const QByteArray& issuer, bool checkTime,
                              bool* signatureOk = nullptr, bool* timeOk = nullptr);

// The revocation state of `subject` by CRLs (DER) that the caller holds, without the stores:
// the newest one that `issuer` signed and that is current at `at` decides (RevocationGood or
// RevocationRevoked); RevocationOffline when none qualifies or a certificate does not decode.
std::uint32_t revocationByCrls(const QByteArray& subject, const QByteArray& issuer, const std::vector<QByteArray>& crls,
                               std::int64_t at);

}  // namespace Chain
}  // namespace Platform
