#pragma once

#include <xsec/enc/OpenSSL/OpenSSLCryptoProvider.hpp>

// The XML signature library's OpenSSL provider whose certificates come through the process's
// cache of decoded certificates (see CachedCryptoX509) and whose hashes report the bytes they
// digest (see MeteredCryptoHash); everything else is OpenSSL's as before.
class CachingCryptoProvider : public OpenSSLCryptoProvider {
public:
    using OpenSSLCryptoProvider::hash;
    using OpenSSLCryptoProvider::HMAC;

    XSECCryptoX509* X509() const override;
    XSECCryptoHash* hash(XSECCryptoHash::HashType type) const override;
    XSECCryptoHash* HMAC(XSECCryptoHash::HashType type) const override;
};
