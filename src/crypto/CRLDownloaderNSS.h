#pragma once

#include <string>
#include <vector>

#include "crypto/CRLDownloader.h"

namespace Crypto {

class CertificateNSS;

// Fetches the CRL of an NSS certificate from its CRL distribution points (non-LDAP URLs
// first) and accepts it only when it decodes, is current and is signed by an issuer of the
// NSS database. The caller imports it (Crypto::CRL).
class CRLDownloaderNSS : public CRLDownloader {
public:
    explicit CRLDownloaderNSS(CertificateNSS* certificate);

    // Status 1 and success when a valid CRL came; -34 / -35 when the certificate has no or
    // an undecodable distribution-point extension; -31 when downloaded CRLs failed the check.
    CRLDownloadResult Download() override;

    // The URLs of the certificate's distribution points, every non-LDAP URL before every
    // LDAP one. False with the status in result when there are none to read.
    bool GetCRLURLs(std::vector<std::string>& urls, CertificateNSS* certificate, CRLDownloadResult& result);
};

}  // namespace Crypto
