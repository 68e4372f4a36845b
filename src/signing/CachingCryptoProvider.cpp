#include "signing/CachingCryptoProvider.h"

#include "signing/CachedCryptoX509.h"

XSECCryptoX509* CachingCryptoProvider::X509() const
{
    return new CachedCryptoX509;
}
