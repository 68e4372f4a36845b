#pragma once

#include <QByteArray>
#include <cstddef>
#include <string>
#include <vector>

#include "crypto/CRLDownloader.h"

namespace Crypto {

// Fetches the CRL of a certificate-store certificate from its CRL distribution points and
// adds it to the current user's "CA" store, where chain building and later look-ups find
// it. Works on any certificate that gives its DER encoding. Nothing a certificate names is
// fetched before its chain verified to a trusted root of the stores, and a CRL is taken only
// when the key of the certificate's issuer in that chain signed it.
class CRLDownloaderCAPI : public CRLDownloader {
public:
    explicit CRLDownloaderCAPI(Certificate* certificate);

    // Success when one URL gave a CRL that the certificate's issuer signed and the store took
    // (or already held); otherwise status -34 (no distribution point URL), -35 (undecodable
    // extension) or -36 (none fetched, the chain not trusted included).
    CRLDownloadResult Download() override;

    // The distribution-point URLs of the DER certificate: the non-LDAP ones first, in the
    // reverse of their order in the extension, then the LDAP ones in order. Returns 0,
    // -34 or -35.
    static int GetCRLURLs(const std::vector<unsigned char>& der, std::vector<std::string>& urls);

    // One URL: download (LDAP or URL stream, PEM decoded), taken when issuer (DER certificate)
    // signed it, and add to the store. chain: the trusted chain the certificate is the first of,
    // for the program that downloads for this one.
    bool DownloadURL(const std::string& url, const std::vector<std::string>& chain, const QByteArray& issuer,
                     CRLDownloadResult& result);

    // For a CRL another program asks for: whether url is a distribution point of a certificate
    // of chain (DER, the end certificate first) as that verifies to a trusted root of the stores,
    // with issuer set to that certificate's issuer (DER); false with the reason.
    static bool issuerForPoint(const std::string& url, const std::vector<std::string>& chain, QByteArray& issuer,
                               std::string& reason);

    // Whether url is a distribution point of a certificate of a chain already verified (DER, the
    // end certificate first), with issuer set to that certificate's issuer; false with the reason.
    static bool issuerInVerifiedChain(const std::string& url, const std::vector<QByteArray>& verified,
                                      QByteArray& issuer, std::string& reason);

    // Whether issuer (a DER certificate) names the CRL's issuer and its key signed the CRL (DER):
    // only then does the CRL say anything of the certificates that issuer issued.
    static bool signedByIssuer(const std::vector<unsigned char>& crl, const QByteArray& issuer);

    // One URL's CRL, downloaded here within milliseconds (LDAP or URL stream; a PEM CRL is
    // decoded) into crl (DER), when issuer (a DER certificate) signed it; false with the reason
    // when it could not be fetched, is no CRL, or the issuer's key did not sign it.
    static bool fetchSigned(const std::string& url, const QByteArray& issuer, long milliseconds,
                            std::vector<unsigned char>& crl, std::string& reason);

    // fetchSigned, then kept in the current user's "CA" store: der holds it (DER).
    static bool downloadAndKeep(const std::string& url, const QByteArray& issuer, long milliseconds, std::string& der,
                                std::string& reason);

    // For a revocation check: the CRLs of every distribution point certificate index of chain
    // (DER, the end certificate first, a trusted chain) names, fetched within the download
    // settings' revocationTimeoutMs in all (by the program's caller where it downloads for this
    // process, NetworkHandOver), signed by its issuer (index + 1) and kept in the user's "CA"
    // store. A point that cannot be reached in that time gives nothing.
    static std::vector<QByteArray> fetchForRevocation(const std::vector<QByteArray>& chain, std::size_t index);

    // Adds the result's CRL, which issuer (DER certificate) signed, to the current user's "CA"
    // store; a CRL as new as the stored one of that issuer counts as added. False (status -27 or
    // -33) when the store refuses it.
    static bool AddCRLToStore(CRLDownloadResult& result, const QByteArray& issuer);
};

}  // namespace Crypto
