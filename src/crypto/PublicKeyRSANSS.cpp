#include "crypto/PublicKeyRSANSS.h"

#include <cert.h>
#include <keyhi.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertificateNSS.h"

namespace Crypto {

PublicKeyRSANSS::PublicKeyRSANSS(CertificateNSS* certificate)
{
    CERTCertificate* cert = certificate ? certificate->GetNSSCertificate() : nullptr;
    if (!cert)
        return;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(cert);
    if (!key)
        return;
    if (key->keyType == rsaKey) {
        const SECItem& n = key->u.rsa.modulus;
        const SECItem& e = key->u.rsa.publicExponent;
        modulus = bigIntegerFromBytes(n.data, n.len, BigInteger::positive);
        exponent = bigIntegerFromBytes(e.data, e.len, BigInteger::positive);
    }
    SECKEY_DestroyPublicKey(key);
}

}  // namespace Crypto
