#pragma once

#include "crypto/Hash.h"

struct HASHContextStr;

namespace Crypto {

// A digest computed by NSS: the digest of hashAlgorithm(hashType). GetData finishes the digest; a new one needs Reset.
class HashNSS : public Hash {
public:
    explicit HashNSS(int hashType);
    ~HashNSS() override;

    void Reset() override;
    void Update(const unsigned char* data, int length) override;
    std::vector<unsigned char> GetData() override;

    // NSS's hash kind (HASH_HashType) and digest length of a hash type.
    static int NssHashKind(int hashType);
    static unsigned int DigestLength(int hashType);
    // NSS's tag (SECOidTag) of a dotted object identifier; SEC_OID_UNKNOWN (0) for null
    // and for identifiers NSS does not know.
    static int OidTag(const char* oid);

private:
    HASHContextStr* context = nullptr;
    unsigned int digestLength;
};

}  // namespace Crypto
