#pragma once

#include <string>
#include <vector>

#include "crypto/BigInteger.h"

// What certificate stores are searched by, made from the certificate filter of a request.
struct CertificateSearchKey {
    std::string subject;              // a DN or a plain name
    std::string issuer;               // a DN or a plain name
    BigInteger serialNumber;          // zero when not given
    std::vector<unsigned char> hash;  // SHA-1 thumbprint, empty when not given
};
