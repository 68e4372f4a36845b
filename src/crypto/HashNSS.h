#pragma once

#include "crypto/Hash.h"

struct HASHContextStr;

namespace Crypto {

// A digest computed by NSS. Types: 1 SHA-1, 2 MD5, 4 SHA-256, 5 SHA-384, 6 SHA-512,
// anything else SHA-1. GetData finishes the digest; a new one needs Reset.
class HashNSS : public Hash {
public:
    explicit HashNSS(int hashType);
    ~HashNSS() override;

    HashNSS(const HashNSS&) = delete;
    HashNSS& operator=(const HashNSS&) = delete;

    void Reset() override;
    void Update(const unsigned char* data, int length) override;
    std::vector<unsigned char> GetData() override;

    // NSS's hash kind (HASH_HashType) and digest length of a hash type.
    static int NssHashKind(int hashType);
    static unsigned int DigestLength(int hashType);

private:
    HASHContextStr* context = nullptr;
    unsigned int digestLength;
};

}  // namespace Crypto
