#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "crypto/BigInteger.h"

class XSECCryptoKey;

namespace Crypto {

class Hash;
class Platform;

// One X.509 certificate of a platform. Check results are CheckResult values, the status a
// CertificateStatus (1 or a negative error) and the status text four characters: time,
// chain, 'X', CRL, each '1' passed, '0' failed, 'X' not run. A new certificate has
// "XXXX", status 1 and all results 2. Times are seconds since 1970 UTC.
class Certificate {
public:
    explicit Certificate(Platform* platform) : platform(platform) {}
    virtual ~Certificate() = default;

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    virtual Certificate* Clone() = 0;
    virtual Certificate* Assign(Certificate* other) = 0;
    virtual std::string GetDisplayName() = 0;
    // With cn true the first of CN, OU, O, e-mail of the issuer; else OU, O, CN, e-mail.
    virtual std::string GetIssuerShortName(bool cn) = 0;
    virtual std::string GetSubjectDN() = 0;
    virtual std::string GetIssuerDN() = 0;
    virtual bool HasPrivateKey() = 0;
    virtual BigInteger GetSerialNumber() = 0;
    virtual std::vector<unsigned char> GetSHA1Hash() = 0;
    virtual std::vector<unsigned char> GetSHA256Hash() = 0;
    virtual std::vector<unsigned char> GetKeyIdentifier() = 0;
    virtual bool GetEncoded(std::vector<unsigned char>& der) = 0;
    virtual bool GetCRL(std::vector<unsigned char>& crl) = 0;
    virtual std::int64_t GetNotAfter() = 0;
    virtual bool IsIssuedBy(Certificate* issuer, bool reserved, bool checkTime) = 0;
    virtual void Check(bool crl, bool time, bool chain, std::int64_t at) = 0;
    virtual int GetTimeCheckResult() = 0;
    virtual int GetChainCheckResult() = 0;
    virtual int GetCRLCheckResult() = 0;
    virtual std::string GetStatusText() = 0;
    virtual int GetStatus() = 0;
    // Throws Crypto::Exception (code 0) for an unknown public-key algorithm.
    virtual int GetKeyAlgorithm() = 0;
    // Signature over the digest the hash holds, most significant byte first; empty on failure.
    virtual std::vector<unsigned char> SignHash(Hash* hash) = 0;
    // HashVerifyResult: 0 valid, 1 mismatch, 2 error.
    virtual int VerifyHash(Hash* hash, const std::vector<unsigned char>& signature) = 0;
    virtual std::set<int> GetKeyUsage() = 0;
    virtual XSECCryptoKey* CreateKeyObject() = 0;
    virtual bool IsHardwareToken() = 0;

    Platform* getPlatform() const { return platform; }

    // Status text from the three check results.
    static std::string BuildStatusText(int timeResult, int chainResult, int crlResult);

protected:
    Platform* platform;
};

}  // namespace Crypto
