#pragma once

#include "crypto/CertificateSearchKey.h"
#include "signing/CertificateInfo.h"

// Fills key from a certificate description: the DNs when given, else the names; the
// thumbprint and serial number read from the separated hexadecimal form in which the
// library writes them (any other form leaves them empty or zero).
void toSearchKey(const CertificateInfo& info, CertificateSearchKey& key);
