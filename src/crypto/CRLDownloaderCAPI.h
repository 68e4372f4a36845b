#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "crypto/CRLDownloader.h"

namespace Crypto {

// Fetches the CRL of a certificate-store certificate from its CRL distribution points and
// adds it to the current user's "CA" store, where chain building and later look-ups find
// it. Works on any certificate that gives its DER encoding.
class CRLDownloaderCAPI : public CRLDownloader {
public:
    explicit CRLDownloaderCAPI(Certificate* certificate);

    // Success when one URL gave a CRL that the store took (or already held); otherwise
    // status -34 (no distribution point URL), -35 (undecodable extension) or -36.
    CRLDownloadResult Download() override;

    // The distribution-point URLs of the DER certificate: the non-LDAP ones first, in the
    // reverse of their order in the extension, then the LDAP ones in order. Returns 0,
    // -34 or -35.
    static int GetCRLURLs(const std::vector<unsigned char>& der, std::vector<std::string>& urls);

    // One URL: download (LDAP or URL stream, PEM decoded) and add to the store.
    bool DownloadURL(const std::string& url, CRLDownloadResult& result);

    // One URL's CRL, downloaded here within milliseconds (LDAP or URL stream; a PEM CRL is
    // decoded) and kept in the current user's "CA" store: der holds it (DER). False with the
    // reason when it could not be fetched, is no CRL, or no certificate of the stores signed it.
    static bool downloadAndKeep(const std::string& url, long milliseconds, std::string& der, std::string& reason);

    // For a revocation check: the CRLs of every distribution point the DER certificate names,
    // fetched within the download settings' revocationTimeoutMs in all (by the program's caller
    // where it downloads for this process, NetworkHandOver) and kept in the user's "CA" store.
    // A point that cannot be reached in that time gives nothing.
    static std::vector<QByteArray> fetchForRevocation(const QByteArray& certificate);

    // Adds the result's CRL to the current user's "CA" store; a CRL as new as the stored
    // one counts as added. False (status -27 or -33) when the store refuses it.
    static bool AddCRLToStore(CRLDownloadResult& result);
};

}  // namespace Crypto
