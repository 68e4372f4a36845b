/*
 * Compares two RSA keys by type number, then class, then exponent and modulus, whichever subclass
 * filled them.
 */
#include "crypto/PublicKeyRSA.h"

namespace Crypto {

bool PublicKeyRSA::IsEqual(PublicKey* other)
{
    if (other == nullptr || other->keyType != keyType)
        return false;
    auto* rsa = dynamic_cast<PublicKeyRSA*>(other);
    if (rsa == nullptr)
        return false;
    return rsa->GetExponent() == exponent && rsa->GetModulus() == modulus;
}

}  // namespace Crypto
