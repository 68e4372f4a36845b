#pragma once

#include <vector>

namespace Crypto {

class Certificate;

// A detached CMS SignedData: built by SetSigner, InitSign, FeedContent and Sign, or read
// by Load and checked by FeedContent and Verify. Certificates given to SetSigner and
// AddCertificate are not owned; those returned by GetCertificate belong to the caller.
class CMSignature {
public:
    CMSignature() = default;
    virtual ~CMSignature() = default;
    // A SignedData owns its encoder and digest state: it is never copied.
    CMSignature(const CMSignature&) = delete;
    CMSignature& operator=(const CMSignature&) = delete;

    virtual bool Load(const unsigned char* data, int length, bool reserved) = 0;
    virtual void SetSigner(Certificate* signer) = 0;
    // Null is ignored.
    virtual void AddCertificate(Certificate* certificate) = 0;
    // Bytes to reserve for the encoded SignedData; 0 when unknown.
    virtual int GetSignatureSize(int reserved, int contentLength) = 0;
    virtual bool InitSign() = 0;
    // Writes the encoded SignedData into buffer; *size is its room on entry and the
    // encoded length on return.
    virtual bool Sign(unsigned char* buffer, unsigned int* size) = 0;
    virtual bool FeedContent(const unsigned char* data, int length, bool last) = 0;
    // CMSVerifyResult.
    virtual int Verify() = 0;
    virtual int GetCertificateCount() = 0;
    virtual Certificate* GetSignerCertificate() = 0;
    virtual Certificate* GetCertificate(int index) = 0;
    // The signer's signature value (what an RFC 3161 time stamp covers).
    virtual std::vector<unsigned char> GetSignatureValue() = 0;
    // The SignedData anew with the token as unsigned attribute 1.2.840.113549.1.9.16.2.14;
    // empty on failure.
    virtual std::vector<unsigned char> AddTimeStampToken(const std::vector<unsigned char>& token) = 0;
};

}  // namespace Crypto
