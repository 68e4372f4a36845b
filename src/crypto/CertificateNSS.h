#pragma once

#include <memory>

#include "crypto/Certificate.h"

typedef struct CERTCertificateStr CERTCertificate;
struct SECKEYPublicKeyStr;

namespace Crypto {

class CRL;

// A certificate of an NSS database or token (or a temporary one made from bytes). Every
// operation on a certificate that holds no NSS certificate gives the empty or false result.
// Check runs the time, revocation and chain checks in that order; the chain check verifies
// every signature of the chain up to a trusted root.
class CertificateNSS : public Certificate {
public:
    // From DER bytes: the database's certificate when it holds them, else a temporary one.
    CertificateNSS(const unsigned char* der, int length, Platform* platform);
    // Over an NSS certificate (own reference; null allowed).
    CertificateNSS(CERTCertificate* certificate, Platform* platform);
    // Same platform and certificate, fresh check results.
    CertificateNSS(const CertificateNSS& other);
    ~CertificateNSS() override;  // out of line: CRL is incomplete here

    CertificateNSS& operator=(const CertificateNSS&) = delete;

    Certificate* Clone() override;
    Certificate* Assign(Certificate* other) override;
    std::string GetDisplayName() override;
    std::string GetIssuerShortName(bool cn) override;
    std::string GetSubjectDN() override;
    std::string GetIssuerDN() override;
    bool HasPrivateKey() override;
    BigInteger GetSerialNumber() override;
    std::vector<unsigned char> GetSHA1Hash() override;
    std::vector<unsigned char> GetSHA256Hash() override;
    std::vector<unsigned char> GetKeyIdentifier() override;
    bool GetEncoded(std::vector<unsigned char>& der) override;
    bool GetCRL(std::vector<unsigned char>& crl) override;
    std::int64_t GetNotAfter() override;
    bool IsIssuedBy(Certificate* issuer, bool reserved, bool checkTime) override;
    void Check(bool crl, bool time, bool chain, std::int64_t at) override;
    int GetTimeCheckResult() override { return timeResult; }
    int GetChainCheckResult() override { return chainResult; }
    int GetCRLCheckResult() override { return crlResult; }
    std::string GetStatusText() override { return statusText; }
    int GetStatus() override { return status; }
    int GetKeyAlgorithm() override;
    std::vector<unsigned char> SignHash(Hash* hash) override;
    int VerifyHash(Hash* hash, const std::vector<unsigned char>& signature) override;
    std::set<int> GetKeyUsage() override;
    XSECCryptoKey* CreateKeyObject() override;
    bool IsHardwareToken() override;

    // The NSS certificate (not referenced for the caller), or null.
    CERTCertificate* GetNSSCertificate() const { return certificate; }

    struct PublicKeyRelease {
        void operator()(SECKEYPublicKeyStr* key) const;
    };
    using OwnedPublicKey = std::unique_ptr<SECKEYPublicKeyStr, PublicKeyRelease>;
    // The certificate's public key when NSS reads it as a key of kind (an NSS KeyType),
    // else null.
    OwnedPublicKey ExtractPublicKey(int kind) const;

    // The certificate status for one NSS verification error found at depth (0 the
    // certificate itself) of its chain.
    static int StatusForVerifyError(long error, unsigned int depth);

    // Whether the certificate's chain verifies to a root the database trusts at atMicros (0: now),
    // every signature included, as the chain check finds it; nothing of the certificate changes.
    bool ChainVerifies(std::int64_t atMicros) const;

private:
    void CheckRevocation(std::int64_t atMicros);
    void CheckChain(std::int64_t atMicros);

    CERTCertificate* certificate = nullptr;
    int timeResult = 2;
    int chainResult = 2;
    int crlResult = 2;
    int status = 1;
    std::string statusText = "XXXX";
    // The issuer's CRL as last looked up (database or download), kept until the next
    // revocation check, Assign or destruction.
    std::unique_ptr<CRL> crl;
};

}  // namespace Crypto
