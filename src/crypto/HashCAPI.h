#pragma once

#include <openssl/evp.h>

#include "crypto/Hash.h"

namespace Crypto {

class Platform;

// A digest of the certificate-store platform (MD5 for type 2, SHA-256/384/512 for 4/5/6,
// SHA-1 for every other type). After GetData the digest is finished: Update does nothing
// until Reset.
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
    EVP_MD_CTX* ctx = nullptr;  // null when no digest is under way
    bool finished = false;      // GetData ran: the digest is kept until Reset
    std::vector<unsigned char> finalDigest;
};

}  // namespace Crypto
