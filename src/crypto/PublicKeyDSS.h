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

    // The byte counts of P, Q, G and Y as the certificate holds them (0: not known). The values
    // are held byte-reversed, which drops a value's lowest zero bytes; whoever writes a value
    // out again pads it back to its count.
    struct ByteCounts {
        unsigned int p = 0, q = 0, g = 0, y = 0;
    };
    ByteCounts GetByteCounts() const { return byteCounts; }

protected:
    BigInteger p, q, g, y;
    ByteCounts byteCounts;
};

}  // namespace Crypto
