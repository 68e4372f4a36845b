#pragma once

#include "crypto/CAPIKeyAccess.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

class PlatformCAPI;

// A certificate of the certificate-store platform: an OpenSSL X509 (the "context"; null
// when the bytes did not decode) with the properties its store gave it (key reference,
// friendly name). Chains and revocation go through the chain engine layer, keys through
// the key layer.
class CertificateCAPI : public Certificate {
public:
    CertificateCAPI(const CertificateCAPI& other);
    CertificateCAPI(const unsigned char* der, int length, Platform* platform);
    // Takes its own reference of context; platform may be null.
    CertificateCAPI(X509* context, Platform* platform);
    ~CertificateCAPI() override;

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
    bool IsHardwareToken() override { return false; }

    X509* getContext() const { return context.get(); }
    // Public-key algorithm OID of the certificate ("" without certificate).
    std::string publicKeyOid() const;
    std::vector<unsigned char> derBytes() const;

    // Properties from the store the certificate was listed from.
    void setStoreProperties(const std::string& keyReference, const std::string& friendlyName);
    const std::string& getKeyReference() const { return keyReference; }
    const std::string& getFriendlyName() const { return friendlyName; }
    void setStatus(int newStatus) { status = newStatus; }

    // The key last acquired for this certificate under the given policy flags, kept like a
    // key handle cached with a certificate context: later signatures reuse it.
    KeyHandle cachedKey(std::uint32_t flags, std::uint32_t* keySpec) const;
    void cacheKey(const KeyHandle& key, std::uint32_t flags, std::uint32_t keySpec);

private:
    void chainCheck(bool crl, std::int64_t at);
    void revocationCheck(std::int64_t at);
    bool findLocalCRL();
    int VerifyHashCAPI(Hash* hash, const std::vector<unsigned char>& signature);
    int VerifyHashCNG(Hash* hash, const std::vector<unsigned char>& signature);

    ::Platform::OpenSsl::X509Ptr context;  // shared with the copies of this certificate
    std::string keyReference;
    std::string friendlyName;
    KeyHandle keyHandle;  // the key the last CreateKeyObject acquired
    KeyHandle acquiredKey;
    std::uint32_t acquiredFlags = 0;
    std::uint32_t acquiredSpec = 0;
    int timeResult = CheckNotRun;
    int crlResult = CheckNotRun;
    int chainResult = CheckNotRun;
    std::string statusText = "XXXX";
    int status = StatusOK;
    std::vector<unsigned char> crlBytes;
};

}  // namespace Crypto
