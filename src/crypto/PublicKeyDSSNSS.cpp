/*
 * Copies the DSA numbers of an NSS certificate's key, with their byte counts, into the base class.
 */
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
    // A null certificate is treated like one without a DSA key: the values stay zero.
    const CertificateNSS::OwnedPublicKey key = certificate ? certificate->ExtractPublicKey(dsaKey) : nullptr;
    if (!key)
        return;
    p = fromItem(key->u.dsa.params.prime);
    q = fromItem(key->u.dsa.params.subPrime);
    g = fromItem(key->u.dsa.params.base);
    y = fromItem(key->u.dsa.publicValue);
    // The lengths are taken from the NSS items, before the reversed reading can shorten a value.
    byteCounts = {key->u.dsa.params.prime.len, key->u.dsa.params.subPrime.len, key->u.dsa.params.base.len,
                  key->u.dsa.publicValue.len};
}

}  // namespace Crypto
