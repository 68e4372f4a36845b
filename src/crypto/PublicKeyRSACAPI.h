#pragma once

#include "crypto/PublicKeyRSA.h"

namespace Crypto {

class Certificate;

// The RSA key of a certificate: the modulus read by bigIntegerFromBytes from its most
// significant byte first (the number held is the modulus with its bytes reversed, as the
// XML-signature code reads KeyInfo values), the exponent as its value. Both zero for a
// certificate without RSA key or with a modulus over 8192 bits.
class PublicKeyRSACAPI : public PublicKeyRSA {
public:
    explicit PublicKeyRSACAPI(Certificate* certificate);
};

}  // namespace Crypto
