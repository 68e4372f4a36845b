#include "crypto/CRLDownloaderNSS.h"

#include <cert.h>
#include <certdb.h>
#include <secitem.h>

#include <algorithm>
#include <memory>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/CRL.h"
#include "crypto/CertificateNSS.h"
#include "crypto/CryptoCodes.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"
#include "crypto/URLDownloadBuffer.h"
#include "crypto/URLStreamWin.h"

namespace Crypto {

CRLDownloaderNSS::CRLDownloaderNSS(CertificateNSS* certificate) : CRLDownloader(certificate) {}

bool CRLDownloaderNSS::GetCRLURLs(std::vector<std::string>& urls, CertificateNSS* cert, CRLDownloadResult& result)
{
    urls.clear();
    CERTCertificate* nssCert = cert ? cert->GetNSSCertificate() : nullptr;
    if (!nssCert)
        return false;
    PLArenaPool* arena = PORT_NewArena(2048);
    if (!arena)
        return false;
    SECItem extension = {siBuffer, nullptr, 0};
    if (CERT_FindCertExtension(nssCert, SEC_OID_X509_CRL_DIST_POINTS, &extension) != SECSuccess) {
        result.status = StatusNoCRLDistributionPoint;
        PORT_FreeArena(arena, PR_FALSE);
        return false;
    }
    CERTCrlDistributionPoints* points = CERT_DecodeCRLDistributionPoints(arena, &extension);
    if (!points) {
        result.status = StatusCRLDistributionPointUndecodable;
        SECITEM_FreeItem(&extension, PR_FALSE);
        PORT_FreeArena(arena, PR_FALSE);
        return false;
    }
    for (CRLDistributionPoint** point = points->distPoints; point && *point; ++point) {
        if ((*point)->distPointType != generalName)
            continue;
        CERTGeneralName* first = (*point)->distPoint.fullName;
        CERTGeneralName* name = first;
        while (name) {
            if (name->type == certURI) {
                const SECItem& uri = name->name.other;
                urls.emplace_back(reinterpret_cast<const char*>(uri.data), uri.len);
                logDebugFormat("CRL URL Path: %s", escapeForLog(urls.back()).c_str());
            }
            name = CERT_GetNextGeneralName(name);
            if (name == first)
                break;
        }
    }
    std::stable_partition(urls.begin(), urls.end(),
                          [](const std::string& url) { return !startsWithNoCase(url, "ldap://"); });
    SECITEM_FreeItem(&extension, PR_FALSE);
    PORT_FreeArena(arena, PR_FALSE);
    return true;
}

CRLDownloadResult CRLDownloaderNSS::Download()
{
    CRLDownloadResult result;
    auto* own = dynamic_cast<CertificateNSS*>(certificate);
    if (!own)
        return result;
    std::unique_ptr<CertificateNSS> copy(new CertificateNSS(*own));
    std::vector<std::string> urls;
    if (!GetCRLURLs(urls, copy.get(), result))
        return result;

    // The CRLs of one authority on its own LDAP host are never fetched (a configured host).
    const std::string skippedHost = downloadSettings().acvexLdapHost;
    const bool skipAuthorityHost = !skippedHost.empty() && copy->GetIssuerShortName(false) == "ACVEX";

    result.crl = std::make_unique<std::vector<unsigned char>>();
    bool success = false;
    for (const std::string& url : urls) {
        if (skipAuthorityHost && startsWith(url, "ldap://" + skippedHost))
            continue;
        if (startsWithNoCase(url, "ldap://")) {
            success = DownloadLDAPCRL(url, result);
        } else {
            URLStreamWin stream(url.c_str(), nullptr);
            URLDownloadBuffer buffer(&stream);
            logDebugFormat("Downloading nonLDAP CRL from %s", escapeForLog(url).c_str());
            success = buffer.Download(url);
            if (success) {
                result.crl = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(buffer.GetTotalLength()));
                result.crl->resize(static_cast<size_t>(buffer.CopyData(result.crl->data(), true)));
                success = !result.crl->empty();  // a broken PEM CRL gives nothing
            }
        }
        if (!success || !result.crl)
            continue;
        logDebugFormat("Sucessfully downloaded a CRL from %s", escapeForLog(url).c_str());
        logDebugFormat("Verifying downloaded CRL...\n");
        if (CRL::VerifyCRL(nullptr, *result.crl, nullptr, true)) {
            logDebugFormat("Downloaded CRL ok\n");
            result.success = true;
            return result;
        }
        logDebugFormat("Downloaded CRL not valid\n");
        result.status = StatusRevocationUnknown;
        result.success = false;
    }
    result.success = false;
    return result;
}

}  // namespace Crypto
