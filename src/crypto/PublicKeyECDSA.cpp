/*
 * Compares two EC keys by type number, then class, then curve text and point bytes, exactly.
 */
#include "crypto/PublicKeyECDSA.h"

namespace Crypto {

bool PublicKeyECDSA::IsEqual(PublicKey* other)
{
    if (other == nullptr || other->keyType != keyType)
        return false;
    auto* ec = dynamic_cast<PublicKeyECDSA*>(other);
    if (ec == nullptr)
        return false;
    return ec->GetCurveName() == curve && ec->GetPoint() == point;
}

}  // namespace Crypto
