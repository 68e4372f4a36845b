#pragma once

#include <xsec/enc/OpenSSL/OpenSSLCryptoProvider.hpp>

// The XML signature library's OpenSSL provider whose certificates come through the process's
// cache of decoded certificates (see CachedCryptoX509); everything else is OpenSSL's as before.
class CachingCryptoProvider : public OpenSSLCryptoProvider {
public:
    XSECCryptoX509* X509() const override;
};
