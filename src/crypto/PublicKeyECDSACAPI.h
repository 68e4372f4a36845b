#pragma once

#include "crypto/PublicKeyECDSA.h"

namespace Crypto {

class Certificate;

// The EC key of a certificate: the curve as "urn:oid:<curve oid>" (the NamedCurve form of
// XML signatures) and the public point in its uncompressed encoding. Empty for a
// certificate without EC key.
class PublicKeyECDSACAPI : public PublicKeyECDSA {
public:
    explicit PublicKeyECDSACAPI(Certificate* certificate);
};

}  // namespace Crypto
