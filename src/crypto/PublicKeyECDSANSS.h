#pragma once

#include "crypto/PublicKeyECDSA.h"

namespace Crypto {

class CertificateNSS;

// The EC key of an NSS certificate: the curve as "urn:oid:<curve oid>" and the public point
// as NSS holds it (uncompressed). Empty for a certificate without EC key; the curve stays
// empty for a key given by explicit parameters instead of a named curve.
class PublicKeyECDSANSS : public PublicKeyECDSA {
public:
    explicit PublicKeyECDSANSS(CertificateNSS* certificate);
};

}  // namespace Crypto
