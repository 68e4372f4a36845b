#pragma once

#include <vector>

namespace Crypto {

// A digest under way. hashType is read directly by certificate and CMS implementations.
class Hash {
public:
    explicit Hash(int hashType = 1) : hashType(hashType) {}
    virtual ~Hash() = default;
    // A digest under way owns its state: it is never copied.
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    virtual void Reset() = 0;
    virtual void Update(const unsigned char* data, int length) = 0;
    // The digest; empty when it could not be made.
    virtual std::vector<unsigned char> GetData() = 0;

    int hashType;
};

}  // namespace Crypto
