#pragma once

#include "crypto/PublicKeyRSA.h"

namespace Crypto {

class CertificateNSS;

// The RSA public key of an NSS certificate (empty values for a certificate without one).
class PublicKeyRSANSS : public PublicKeyRSA {
public:
    explicit PublicKeyRSANSS(CertificateNSS* certificate);
};

}  // namespace Crypto
