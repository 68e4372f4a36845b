#pragma once

#include "crypto/PublicKeyDSS.h"

namespace Crypto {

class CertificateNSS;

// The DSA public key of an NSS certificate (empty values for a certificate without one).
class PublicKeyDSSNSS : public PublicKeyDSS {
public:
    explicit PublicKeyDSSNSS(CertificateNSS* certificate);
};

}  // namespace Crypto
