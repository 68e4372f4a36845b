/*
 * Copies modulus and exponent of an NSS certificate's RSA key, both through bigIntegerFromBytes.
 */
#include "crypto/PublicKeyRSANSS.h"

#include <cert.h>
#include <keyhi.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertificateNSS.h"

namespace Crypto {

PublicKeyRSANSS::PublicKeyRSANSS(CertificateNSS* certificate)
{
    // Null for a null certificate too, which leaves both values as default-constructed.
    const CertificateNSS::OwnedPublicKey key = certificate ? certificate->ExtractPublicKey(rsaKey) : nullptr;
    if (!key)
        return;
    const SECItem& n = key->u.rsa.modulus;
    const SECItem& e = key->u.rsa.publicExponent;
    modulus = bigIntegerFromBytes(n.data, n.len, BigInteger::positive);
    exponent = bigIntegerFromBytes(e.data, e.len, BigInteger::positive);
}

}  // namespace Crypto
