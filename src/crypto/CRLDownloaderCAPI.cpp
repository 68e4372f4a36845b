#include "crypto/CRLDownloaderCAPI.h"

#include <chrono>
#include <exception>
#include <memory>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/PemCRL.h"
#include "crypto/URLDownloadBuffer.h"
#include "crypto/URLStream.h"
#include "crypto/URLStreamWin.h"
#include "platform/certstore/SystemStore.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {

// Whether a certificate of the stores a chain is built from (ROOT, CA and MY of the user and the
// machine) names the CRL's issuer and signed it: a downloaded CRL replaces the stored one of its
// issuer's name, and the address it came from is one a certificate from outside named.
bool signedByAStoredIssuer(const std::vector<unsigned char>& der)
{
    using ::Platform::Certstore::Location;
    using ::Platform::Certstore::SystemStore;
    const ::Platform::OpenSsl::X509CrlPtr crl = ::Platform::OpenSsl::crlFromDer(der.data(), der.size());
    if (!crl)
        return false;
    for (const char* name : {"ROOT", "CA", "MY"}) {
        for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
            const auto store = SystemStore::open(location, name, true);
            if (!store)
                continue;
            for (const auto& entry : store->certificates()) {
                X509* issuer = entry.certificate.get();
                if (issuer != nullptr &&
                    X509_NAME_cmp(X509_get_subject_name(issuer), X509_CRL_get_issuer(crl.get())) == 0 &&
                    X509_get0_pubkey(issuer) != nullptr && X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) == 1)
                    return true;
            }
        }
    }
    ::Platform::OpenSsl::clearErrors();
    return false;
}

}  // namespace

CRLDownloaderCAPI::CRLDownloaderCAPI(Certificate* certificate) : CRLDownloader(certificate) {}

int CRLDownloaderCAPI::GetCRLURLs(const std::vector<unsigned char>& der, std::vector<std::string>& urls)
{
    urls.clear();
    const ::Platform::OpenSsl::X509Ptr x509 = ::Platform::OpenSsl::certificateFromDer(der.data(), der.size());
    if (!x509)
        return StatusNoCRLDistributionPoint;
    int critical = -1;
    const ::Platform::OpenSsl::CrlDistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x509.get(), NID_crl_distribution_points, &critical, nullptr)));
    if (!points)
        return critical == -1 ? StatusNoCRLDistributionPoint : StatusCRLDistributionPointUndecodable;

    std::vector<std::string> found;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            found.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), ASN1_STRING_length(uri));
        }
    }
    // Each non-LDAP URL, in list order, moves to the front.
    for (const std::string& url : found) {
        if (startsWithNoCase(url, "ldap://"))
            urls.push_back(url);
        else
            urls.insert(urls.begin(), url);
    }
    return urls.empty() ? StatusNoCRLDistributionPoint : 0;
}

CRLDownloadResult CRLDownloaderCAPI::Download()
{
    CRLDownloadResult result;
    if (!certificate)
        return result;
    std::unique_ptr<Certificate> copy(certificate->Clone());
    std::vector<unsigned char> der;
    if (!copy || !copy->GetEncoded(der)) {
        result.status = StatusNoCRLDistributionPoint;
        return result;
    }
    std::vector<std::string> urls;
    const int status = GetCRLURLs(der, urls);
    if (status != 0) {
        result.status = status;
        return result;
    }
    const std::string skippedHost = downloadSettings().acvexLdapHost;
    const bool skipAuthorityHost = !skippedHost.empty() && copy->GetIssuerShortName(false) == "ACVEX";
    for (const std::string& url : urls) {
        if (skipAuthorityHost && startsWithNoCase(url, "ldap://" + skippedHost))
            continue;
        if (DownloadURL(url, result)) {
            result.success = true;
            return result;
        }
    }
    result.status = StatusNoCRLDownloaded;
    result.success = false;
    return result;
}

bool CRLDownloaderCAPI::DownloadURL(const std::string& url, CRLDownloadResult& result)
{
    // Where the caller downloads for this process, it keeps the CRL too.
    if (const NetworkHandOver::CrlFetch fetch = NetworkHandOver::crlFetch()) {
        std::string content, reason;
        if (!fetch(url, downloadSettings().timeoutMs, content, reason) || content.empty()) {
            logDebugFormat("CRLDownloaderCAPI: %s", escapeForLog(reason).c_str());
            return false;
        }
        result.crl = std::make_unique<std::vector<unsigned char>>(content.begin(), content.end());
        return true;
    }
    if (startsWithNoCase(url, "ldap://")) {
        if (!DownloadLDAPCRL(url, result))
            return false;
    } else {
        URLStreamWin stream(url.c_str(), nullptr);
        URLDownloadBuffer buffer(&stream);
        if (!buffer.Download(url))
            return false;
        auto crl = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(buffer.GetTotalLength()));
        crl->resize(static_cast<size_t>(buffer.CopyData(crl->data(), true)));
        if (crl->empty())  // a broken PEM CRL gives nothing
            return false;
        result.crl = std::move(crl);
    }
    return AddCRLToStore(result);
}

bool CRLDownloaderCAPI::downloadAndKeep(const std::string& url, long milliseconds, std::string& der,
                                        std::string& reason)
{
    CRLDownloadResult result;
    if (startsWithNoCase(url, "ldap://")) {
        if (!DownloadLDAPCRL(url, result, milliseconds) || !result.crl) {
            reason = url + ": no CRL could be fetched";
            return false;
        }
    } else if (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://")) {
        const DownloadSettings limits = downloadSettings();
        std::vector<unsigned char> content;
        try {
            URLStreamWin stream(url.c_str(), nullptr, milliseconds);
            content =
                ReadURLStream(&stream, int(std::min(limits.timeoutMs, milliseconds)), std::size_t(limits.maxBytes));
        } catch (const std::exception& failure) {
            reason = url + ": " + failure.what();
            return false;
        }
        auto crl = std::make_unique<std::vector<unsigned char>>();
        if (decodePemCRL(content.data(), content.size(), *crl) == PemCRLForm::NotPem)
            crl->swap(content);
        result.crl = std::move(crl);
    } else {
        reason = url + ": a CRL is fetched over HTTP or LDAP only";
        return false;
    }
    if (!signedByAStoredIssuer(*result.crl)) {
        reason = url + ": no CRL signed by a certificate of the stores";
        return false;
    }
    if (!AddCRLToStore(result)) {
        reason = url + ": no CRL (the user's CA store did not take it)";
        return false;
    }
    der.assign(result.crl->begin(), result.crl->end());
    return true;
}

std::vector<QByteArray> CRLDownloaderCAPI::fetchForRevocation(const QByteArray& certificate)
{
    std::vector<QByteArray> crls;
    std::vector<std::string> urls;
    if (GetCRLURLs(std::vector<unsigned char>(certificate.begin(), certificate.end()), urls) != 0)
        return crls;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(downloadSettings().revocationTimeoutMs);
    const NetworkHandOver::CrlFetch handedOver = NetworkHandOver::crlFetch();
    for (const std::string& url : urls) {
        const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            logDebugFormat("CRLDownloaderCAPI: no time left for %s", escapeForLog(url).c_str());
            break;
        }
        std::string der, reason;
        const bool fetched = handedOver ? handedOver(url, left, der, reason) : downloadAndKeep(url, left, der, reason);
        if (fetched && !der.empty())
            crls.emplace_back(der.data(), int(der.size()));
        else
            logDebugFormat("CRLDownloaderCAPI: %s", escapeForLog(reason).c_str());
    }
    return crls;
}

bool CRLDownloaderCAPI::AddCRLToStore(CRLDownloadResult& result)
{
    if (!result.crl || result.crl->empty())
        return false;
    QString error;
    std::unique_ptr<::Platform::Certstore::SystemStore> store =
        ::Platform::Certstore::SystemStore::open(::Platform::Certstore::Location::CurrentUser, "CA", false, &error);
    if (!store) {
        logDebugFormat("CRLDownloaderCAPI: the CA store does not open: %s", error.toUtf8().constData());
        result.status = StatusStoreNotOpened;
        return false;
    }
    const QByteArray der(reinterpret_cast<const char*>(result.crl->data()), static_cast<int>(result.crl->size()));
    bool alreadyPresent = false;
    if (store->addCrl(der, &alreadyPresent, &error) || alreadyPresent)
        return true;
    logDebugFormat("CRLDownloaderCAPI: the CRL was not added: %s", error.toUtf8().constData());
    result.status = StatusCRLNotAdded;
    return false;
}

}  // namespace Crypto
