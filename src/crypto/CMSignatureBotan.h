#pragma once

#include <botan/pkix_types.h>
#include <botan/x509cert.h>

#include <memory>
#include <vector>

#include "crypto/CMSignature.h"

namespace Crypto {

class Certificate;
class Hash;
class Platform;

// Detached CMS SignedData for PDF signatures, written and read with Botan's DER/BER codec.
// Key operations go through the certificate (SignHash, VerifyHash) and digests through the
// platform's hashes. One signer; signed attributes content type, message digest and
// SigningCertificateV2; an RFC 3161 token as unsigned attribute on request.
class CMSignatureBotan : public CMSignature {
public:
    CMSignatureBotan(Platform* platform, int hashType, bool pades);
    ~CMSignatureBotan() override;

    bool Load(const unsigned char* data, int length, bool reserved) override;
    void SetSigner(Certificate* signer) override;
    void AddCertificate(Certificate* certificate) override;
    int GetSignatureSize(int reserved, int contentLength) override;
    bool InitSign() override;
    bool Sign(unsigned char* buffer, unsigned int* size) override;
    bool FeedContent(const unsigned char* data, int length, bool last) override;
    int Verify() override;
    int GetCertificateCount() override { return 0; }
    Certificate* GetSignerCertificate() override { return signer; }
    Certificate* GetCertificate(int) override { return nullptr; }
    std::vector<unsigned char> GetSignatureValue() override { return signatureValue; }
    std::vector<unsigned char> AddTimeStampToken(const std::vector<unsigned char>& token) override;

    // The digest of the signed content. Created and deleted by this object; the sign-by-hash
    // path may put a hash of its own here and must set it back to null before deleting.
    Hash* contentHash = nullptr;

    // The hash type (HashType) of the digest algorithm: the constructor's, or a loaded one's.
    int GetHashType() const { return hashType; }

private:
    std::vector<unsigned char> encodeContentInfo(const std::vector<unsigned char>& token) const;
    std::vector<unsigned char> signedAttributes(const std::vector<unsigned char>& digest) const;

    Platform* platform;
    bool pades;
    std::vector<std::vector<uint8_t>> certificates;  // DER
    std::vector<Botan::Attribute> loadedAttributes;
    std::vector<unsigned char> encodedAttributes;
    std::vector<unsigned char> signatureValue;
    std::vector<unsigned char> messageDigest;
    std::vector<unsigned char> signerSerial;
    std::unique_ptr<Certificate> ownedSigner;  // the signer Load found
    Certificate* signer = nullptr;             // SetSigner's (not owned) or ownedSigner
    int hashType;
};

}  // namespace Crypto
