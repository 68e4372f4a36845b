/*
 * Compares two DSA keys by value: the type number first, then the class, then the four numbers.
 */
#include "crypto/PublicKeyDSS.h"

namespace Crypto {

bool PublicKeyDSS::IsEqual(PublicKey* other)
{
    if (other == nullptr || other->keyType != keyType)
        return false;
    auto* dss = dynamic_cast<PublicKeyDSS*>(other);
    if (dss == nullptr)
        return false;
    return dss->GetP() == p && dss->GetQ() == q && dss->GetG() == g && dss->GetY() == y;
}

}  // namespace Crypto
