#include "crypto/PublicKeyDSSNSS.h"

#include <cert.h>
#include <keyhi.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertificateNSS.h"

namespace Crypto {

namespace {
BigInteger fromItem(const SECItem& item)
{
    return bigIntegerFromBytes(item.data, item.len, BigInteger::positive);
}
}  // namespace

PublicKeyDSSNSS::PublicKeyDSSNSS(CertificateNSS* certificate)
{
    CERTCertificate* cert = certificate ? certificate->GetNSSCertificate() : nullptr;
    if (!cert)
        return;
    SECKEYPublicKey* key = CERT_ExtractPublicKey(cert);
    if (!key)
        return;
    if (key->keyType == dsaKey) {
        p = fromItem(key->u.dsa.params.prime);
        q = fromItem(key->u.dsa.params.subPrime);
        g = fromItem(key->u.dsa.params.base);
        y = fromItem(key->u.dsa.publicValue);
    }
    SECKEY_DestroyPublicKey(key);
}

}  // namespace Crypto
