#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "crypto/CRLDownloader.h"

namespace Crypto {

class CertificateNSS;

// Fetches the CRL of an NSS certificate from its CRL distribution points (non-LDAP URLs
// first) once the certificate's chain verifies to a root the database trusts, and accepts it
// only when it decodes, is current and is signed by the certificate's issuer (the certificate
// of the database whose key verifies its signature). The caller imports it (Crypto::CRL).
// In a program whose caller downloads for it (NetworkHandOver), the caller is asked, with the
// chain, and keeps the CRL in the NSS database itself.
class CRLDownloaderNSS : public CRLDownloader {
public:
    explicit CRLDownloaderNSS(CertificateNSS* certificate);

    // Status 1 and success when a valid CRL came; -34 / -35 when the certificate has no or
    // an undecodable distribution-point extension; -31 when downloaded CRLs failed the check.
    CRLDownloadResult Download() override;

    // The URLs of the certificate's distribution points, every non-LDAP URL before every
    // LDAP one. False with the status in result when there are none to read.
    bool GetCRLURLs(std::vector<std::string>& urls, CertificateNSS* certificate, CRLDownloadResult& result);

    // For a CRL another program asks for: whether url is a distribution point of a certificate
    // of chain (DER, the end certificate first, its last a CA root the NSS database trusts) as
    // that verifies, each certificate signed by the key of the next, with issuer set to that
    // certificate's issuer (DER); false with the reason.
    static bool issuerForPoint(const std::string& url, const std::vector<std::string>& chain, QByteArray& issuer,
                               std::string& reason);

    // Imports a CRL (DER) that its issuer was found to sign into the NSS database, where later
    // look-ups (of this and other programs) find it; one as new as it there counts as kept.
    // False with the reason (a program whose databases are read-only keeps none).
    static bool keepInDatabase(const std::vector<unsigned char>& der, const std::string& url, std::string& reason);
};

}  // namespace Crypto
