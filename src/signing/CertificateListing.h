#pragma once

#include <vector>

struct CertificateInfo;

namespace Crypto {
class Certificate;
}

// Describes a certificate in a CertificateInfo: thumbprint, serial number, names, DNs,
// status, end of validity (local time), time validity and, with withCertificate, the DER
// encoding in Base64. issuerOrder selects the issuer short name's attribute order. The
// store number is left to the caller. Nothing happens when either argument is null.
void fillCertificateInfo(Crypto::Certificate* certificate, CertificateInfo* info, bool issuerOrder,
                         bool withCertificate);

// Whether list holds an entry with the same certHash text.
bool containsCertificateHash(const std::vector<CertificateInfo>& list, const CertificateInfo& info);

// Removes the first entry with the same certHash text (later entries move up).
void removeCertificateByHash(std::vector<CertificateInfo>& list, const CertificateInfo& info);
