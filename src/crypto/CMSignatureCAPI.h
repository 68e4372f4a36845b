#pragma once

#include <memory>
#include <vector>

#include "crypto/CAPIKeyAccess.h"
#include "crypto/CMSignature.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

class CertificateCAPI;
class Platform;

// Detached CMS SignedData of the certificate-store platform, on OpenSSL's CMS: one signer
// with the signed attributes content type, message digest and (with the flag) a
// SigningCertificateV2 naming the signer's SHA-256 thumbprint; the signer's certificate and
// the added ones are carried. The signature is made with the signer's file or token key.
class CMSignatureCAPI : public CMSignature {
public:
    CMSignatureCAPI(Platform* platform, int hashType, bool signingCertificateAttribute);
    ~CMSignatureCAPI() override;

    bool Load(const unsigned char* data, int length, bool reserved) override;
    void SetSigner(Certificate* signer) override;
    void AddCertificate(Certificate* certificate) override;
    int GetSignatureSize(int reserved, int contentLength) override;
    bool InitSign() override;
    bool Sign(unsigned char* buffer, unsigned int* size) override;
    bool FeedContent(const unsigned char* data, int length, bool last) override;
    int Verify() override;
    int GetCertificateCount() override;
    Certificate* GetSignerCertificate() override;
    Certificate* GetCertificate(int index) override;
    std::vector<unsigned char> GetSignatureValue() override;
    std::vector<unsigned char> AddTimeStampToken(const std::vector<unsigned char>& token) override;

    // The DER SigningCertificateV2 value for one certificate hash (SHA-256 by default).
    static std::vector<unsigned char> signingCertificateV2(const std::vector<unsigned char>& hash);

private:
    void clear();
    void prepareSigner();

    Platform* platform;
    bool signingCertificateAttribute;
    int hashType;
    bool dump;
    ::Platform::OpenSsl::CmsPtr message;             // being encoded (after InitSign) or decoded (after Load)
    ::Platform::OpenSsl::EvpMdCtxPtr contentDigest;  // digest of the content fed
    bool signed_ = false;
    CertificateCAPI* signer = nullptr;            // not owned
    std::unique_ptr<Certificate> verifiedSigner;  // found by Verify
    std::vector<Certificate*> added;              // not owned
    KeyHandle key;
    std::uint32_t keySpec = 0;
};

}  // namespace Crypto
