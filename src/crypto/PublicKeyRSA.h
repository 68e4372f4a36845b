/*
 * Holds an RSA public key as modulus and exponent; subclasses fill the protected fields in their
 * constructors.
 */
#pragma once

#include "crypto/PublicKey.h"

namespace Crypto {

class PublicKeyRSA : public PublicKey {
public:
    // Key type 0 is the number IsEqual compares before it casts.
    PublicKeyRSA() : PublicKey(0) {}
    PublicKeyRSA(const BigInteger& modulus, const BigInteger& exponent)
        : PublicKey(0), modulus(modulus), exponent(exponent)
    {
    }

    // Same type and equal exponent and modulus.
    bool IsEqual(PublicKey* other) override;

    BigInteger GetModulus() const { return modulus; }
    BigInteger GetExponent() const { return exponent; }

protected:
    BigInteger modulus;
    BigInteger exponent;
};

}  // namespace Crypto
