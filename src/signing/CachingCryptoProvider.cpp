/*
 * Replaces what the OpenSSL provider creates: certificates become cached ones, and hashes and
 * HMACs are wrapped in a byte-counting object.
 */
#include "signing/CachingCryptoProvider.h"

#include "signing/CachedCryptoX509.h"
#include "signing/MeteredCryptoHash.h"

XSECCryptoX509* CachingCryptoProvider::X509() const
{
    return new CachedCryptoX509;
}

XSECCryptoHash* CachingCryptoProvider::hash(XSECCryptoHash::HashType type) const
{
    XSECCryptoHash* plain = OpenSSLCryptoProvider::hash(type);
    // A type for which OpenSSL's provider gives null stays null instead of being wrapped.
    return plain ? new MeteredCryptoHash(plain) : nullptr;
}

XSECCryptoHash* CachingCryptoProvider::HMAC(XSECCryptoHash::HashType type) const
{
    XSECCryptoHash* plain = OpenSSLCryptoProvider::HMAC(type);
    return plain ? new MeteredCryptoHash(plain) : nullptr;
}
