#pragma once

#include "crypto/PublicKey.h"

namespace Crypto {

class PublicKeyDSS : public PublicKey {
public:
    PublicKeyDSS() : PublicKey(1) {}
    PublicKeyDSS(const BigInteger& p, const BigInteger& q, const BigInteger& g, const BigInteger& y)
        : PublicKey(1), p(p), q(q), g(g), y(y)
    {
    }

    // Same type and equal P, Q, G and Y.
    bool IsEqual(PublicKey* other) override;

    BigInteger GetP() const { return p; }
    BigInteger GetQ() const { return q; }
    BigInteger GetG() const { return g; }
    BigInteger GetY() const { return y; }

protected:
    BigInteger p, q, g, y;
};

}  // namespace Crypto
