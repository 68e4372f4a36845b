#pragma once

#include <string>
#include <vector>

#include "crypto/BigInteger.h"
#include "signing/CertificateInfo.h"

// What certificate stores are searched by, made from the certificate filter of a request.
struct CertificateSearchKey {
    std::string subject;              // a DN or a plain name
    std::string issuer;               // a DN or a plain name
    BigInteger serialNumber;          // zero when not given
    std::vector<unsigned char> hash;  // SHA-1 thumbprint, empty when not given
};

// Fills key from a certificate description: the DNs when given, else the names; the
// thumbprint and serial number read from the separated hexadecimal form in which the
// library writes them (any other form leaves them empty or zero).
void toSearchKey(const CertificateInfo& info, CertificateSearchKey& key);
