#pragma once

#include "crypto/Hash.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

class Platform;

// A digest of the certificate-store platform (the digest of hashAlgorithm(hashType)). After GetData the digest is
// finished: Update does nothing until Reset.
class HashCAPI : public Hash {
public:
    HashCAPI(Platform* platform, int hashType);
    ~HashCAPI() override;

    void Reset() override;
    void Update(const unsigned char* data, int length) override;
    std::vector<unsigned char> GetData() override;

    // The OpenSSL digest of a hash type.
    static const EVP_MD* digestOf(int hashType);

private:
    Platform* platform;
    ::Platform::OpenSsl::EvpMdCtxPtr ctx;  // null when no digest is under way
    bool finished = false;                 // GetData ran: the digest is kept until Reset
    std::vector<unsigned char> finalDigest;
};

}  // namespace Crypto
