#pragma once

#include "crypto/Hash.h"

namespace Crypto {

// A hash that holds a digest given in advance (signing by hash): GetData returns a copy,
// Update and Reset do nothing.
class PrecalculatedHash : public Hash {
public:
    PrecalculatedHash(int hashType, const std::vector<unsigned char>& digest) : Hash(hashType), digest(digest) {}

    void Reset() override {}
    void Update(const unsigned char*, int) override {}
    std::vector<unsigned char> GetData() override { return digest; }

private:
    std::vector<unsigned char> digest;
};

}  // namespace Crypto
