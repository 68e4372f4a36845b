#pragma once

#include <string>
#include <vector>

#include "crypto/BigInteger.h"

namespace Crypto {

// A public key for comparison with keys from XML KeyInfo. Key values are held as read by
// bigIntegerFromBytes from their most-significant-first bytes (on every side that compares).
class PublicKey {
public:
    explicit PublicKey(int keyType) : keyType(keyType) {}
    virtual ~PublicKey() = default;

    // False for null or another key type, else the comparison of the key values.
    virtual bool IsEqual(PublicKey* other) = 0;

    int getKeyType() const { return keyType; }

    int keyType;  // PublicKeyType
};

}  // namespace Crypto
