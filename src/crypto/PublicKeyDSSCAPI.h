#pragma once

#include "crypto/PublicKeyDSS.h"

namespace Crypto {

class Certificate;

// The DSA key of a certificate: P, Q, G and Y each read by bigIntegerFromBytes from their
// most significant byte first, as the RSA modulus is. Zero for a certificate without DSA key.
class PublicKeyDSSCAPI : public PublicKeyDSS {
public:
    explicit PublicKeyDSSCAPI(Certificate* certificate);
};

}  // namespace Crypto
