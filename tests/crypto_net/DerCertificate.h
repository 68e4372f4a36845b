/*
 * Lets a test hand over any bytes as a certificate, with no parsing and no platform behind it. The
 * constructor stores the bytes and a name, which GetEncoded and GetIssuerShortName give back. The
 * remaining queries return fixed, mostly empty answers, and Check does nothing.
 */
#pragma once

#include <string>
#include <vector>

#include "crypto/Certificate.h"

// A certificate that only knows its DER bytes and its issuer's short name: what the
// certificate-store CRL downloader asks of a certificate.
class DerCertificate : public Crypto::Certificate {
public:
    // The base class gets a null platform. Inside the body the parameters hide the members of the
    // same name and have already been moved from.
    DerCertificate(std::vector<unsigned char> der, std::string issuerShortName)
        : Crypto::Certificate(nullptr), der(std::move(der)), issuerShortName(std::move(issuerShortName))
    {
    }

    // The copy has its own bytes and name, and the caller must delete it.
    Crypto::Certificate* Clone() override { return new DerCertificate(der, issuerShortName); }
    Crypto::Certificate* Assign(Crypto::Certificate*) override { return this; }
    std::string GetDisplayName() override { return {}; }
    std::string GetIssuerShortName(bool) override { return issuerShortName; }
    std::string GetSubjectDN() override { return {}; }
    std::string GetIssuerDN() override { return {}; }
    bool HasPrivateKey() override { return false; }
    BigInteger GetSerialNumber() override { return BigInteger(); }
    std::vector<unsigned char> GetSHA1Hash() override { return {}; }
    std::vector<unsigned char> GetSHA256Hash() override { return {}; }
    std::vector<unsigned char> GetKeyIdentifier() override { return {}; }
    // Empty bytes count as a failure: out is emptied and the result is false.
    bool GetEncoded(std::vector<unsigned char>& out) override
    {
        out = der;
        return !der.empty();
    }
    bool GetCRL(std::vector<unsigned char>&) override { return false; }
    std::int64_t GetNotAfter() override { return 0; }
    bool IsIssuedBy(Crypto::Certificate*, bool, bool) override { return false; }
    void Check(bool, bool, bool, std::int64_t) override {}
    // The value 2 means "not run" and agrees with the text "XXXX" and status 1 below.
    int GetTimeCheckResult() override { return 2; }
    int GetChainCheckResult() override { return 2; }
    int GetCRLCheckResult() override { return 2; }
    std::string GetStatusText() override { return "XXXX"; }
    int GetStatus() override { return 1; }
    int GetKeyAlgorithm() override { return 1; }
    std::vector<unsigned char> SignHash(Crypto::Hash*) override { return {}; }
    int VerifyHash(Crypto::Hash*, const std::vector<unsigned char>&) override { return 2; }
    std::set<int> GetKeyUsage() override { return {}; }
    XSECCryptoKey* CreateKeyObject() override { return nullptr; }
    bool IsHardwareToken() override { return false; }

private:
    std::vector<unsigned char> der;
    std::string issuerShortName;
};
