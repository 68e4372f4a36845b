/*
 * Fetches CRLs from the distribution points a certificate names and puts them into the current
 * user's CA store. GetCRLURLs extracts the addresses; Download, for one certificate, takes the
 * first URL that delivers, while fetchForRevocation collects from several under one deadline. Both
 * can pass the fetch to a NetworkHandOver function instead of doing it in this process. Fetches
 * made here go through signedByIssuer before AddCRLToStore, so the store is offered only CRLs that
 * the given issuer signed. issuerForPoint finds that issuer when just a URL and a chain are given.
 */
#include "crypto/CRLDownloaderCAPI.h"

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "platform/chain/ChainEngine.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {

namespace Chain = ::Platform::Chain;

QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), int(text.size()));
}

// One URL's content over HTTP(S) within milliseconds (a PEM CRL decoded); false with the reason.
bool fetchOverHttp(const std::string& url, long milliseconds, std::vector<unsigned char>& crl, std::string& reason)
{
    const DownloadSettings limits = downloadSettings();
    std::vector<unsigned char> content;
    URLStreamWin stream(url.c_str(), nullptr, milliseconds);
    try {
        // The shorter of the configured limit and the caller's remaining time applies: with 10000
        // ms configured and 3000 ms left, reading gets 3000 ms.
        content = ReadURLStream(&stream, int(std::min(limits.timeoutMs, milliseconds)), std::size_t(limits.maxBytes));
    } catch (const std::exception& failure) {
        // The stream's own text is preferred as the more specific one; the exception's text fills
        // in when the stream has none.
        const std::string why = stream.failureText();
        reason = url + ": " + (why.empty() ? std::string(failure.what()) : why);
        return false;
    }
    crl.clear();
    // Content that is not PEM is passed on unchanged as presumed DER; whether it really is a CRL
    // shows when signedByIssuer decodes it.
    if (decodePemCRL(content.data(), content.size(), crl) == PemCRLForm::NotPem)
        crl.swap(content);
    return true;
}

}  // namespace

CRLDownloaderCAPI::CRLDownloaderCAPI(Certificate* certificate) : CRLDownloader(certificate) {}

// Returns 0 only with at least one URL in urls; otherwise urls is empty and the result is a
// certificate status.
int CRLDownloaderCAPI::GetCRLURLs(const std::vector<unsigned char>& der, std::vector<std::string>& urls)
{
    urls.clear();
    const ::Platform::OpenSsl::X509Ptr x509 = ::Platform::OpenSsl::certificateFromDer(der.data(), der.size());
    if (!x509)
        return StatusNoCRLDistributionPoint;
    int critical = -1;
    const ::Platform::OpenSsl::CrlDistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x509.get(), NID_crl_distribution_points, &critical, nullptr)));
    // OpenSSL leaves critical at -1 only when the extension is absent. Any other value with a null
    // result means that it is repeated or cannot be decoded, which gets a status of its own.
    if (!points)
        return critical == -1 ? StatusNoCRLDistributionPoint : StatusCRLDistributionPointUndecodable;

    std::vector<std::string> found;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        // Type 0 is the full name, a list of general names. A name relative to the CRL issuer
        // holds no URL and is passed over.
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            // Copied with its explicit length, since the ASN.1 string belongs to points and is
            // freed with it.
            found.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), ASN1_STRING_length(uri));
        }
    }
    // Each non-LDAP URL, in list order, moves to the front.
    for (const std::string& url : found) {
        // Inserting at the front also reverses the non-LDAP URLs: LDAP A, HTTP B, HTTP C becomes
        // C, B, A. LDAP URLs keep their order and are tried last.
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
    // Nothing a certificate names is asked for before its chain verified to a trusted root: the
    // issuer in that chain is the one whose CRL is wanted, and whose key must have signed it.
    const Chain::ChainContext chain =
        Chain::getCertificateChain(QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())),
                                   std::time(nullptr), Chain::RevocationNone);
    // The chain runs from the certificate upwards, so element 1 is its issuer. A chain of one
    // element, such as a self-signed root, has no issuer above it and gets no download.
    if (!chain.trusted || chain.elements.size() < 2) {
        logDebugFormat(
            "CRLDownloaderCAPI: no CRL is fetched for a certificate whose chain does not verify to a "
            "trusted root");
        result.status = StatusNoCRLDownloaded;
        return result;
    }
    std::vector<std::string> chainDer;
    for (const Chain::ChainElement& element : chain.elements)
        chainDer.emplace_back(element.der.constData(), std::size_t(element.der.size()));
    const QByteArray& issuer = chain.elements[1].der;
    const std::string skippedHost = downloadSettings().acvexLdapHost;
    const bool skipAuthorityHost = !skippedHost.empty() && copy->GetIssuerShortName(false) == "ACVEX";
    for (const std::string& url : urls) {
        if (skipAuthorityHost && startsWithNoCase(url, "ldap://" + skippedHost))
            continue;
        // A URL that fails, be it in the fetch, the signature or the store, just moves the loop on
        // to the next one.
        if (DownloadURL(url, chainDer, issuer, result)) {
            result.success = true;
            return result;
        }
    }
    // Replaces any status that AddCRLToStore left from a single URL, so the caller sees one result
    // for the whole list.
    result.status = StatusNoCRLDownloaded;
    result.success = false;
    return result;
}

bool CRLDownloaderCAPI::DownloadURL(const std::string& url, const std::vector<std::string>& chain,
                                    const QByteArray& issuer, CRLDownloadResult& result)
{
    // Where the caller downloads for this process, it checks and keeps the CRL too.
    if (const NetworkHandOver::CrlFetch fetch = NetworkHandOver::crlFetch()) {
        std::string content, reason;
        // The whole chain goes along with the URL, not only the issuer. The reply is still checked
        // against the issuer below, but not stored, as the keeper named in the call does that.
        if (!fetch(url, chain, NetworkHandOver::CrlKeeper::CaStore, downloadSettings().timeoutMs, content, reason) ||
            content.empty()) {
            logDebugFormat("CRLDownloaderCAPI: %s", escapeForLog(reason).c_str());
            return false;
        }
        auto crl = std::make_unique<std::vector<unsigned char>>(content.begin(), content.end());
        if (!signedByIssuer(*crl, issuer))
            return false;
        result.crl = std::move(crl);
        return true;
    }
    auto crl = std::make_unique<std::vector<unsigned char>>();
    if (startsWithNoCase(url, "ldap://")) {
        CRLDownloadResult fetched;
        if (!DownloadLDAPCRL(url, fetched) || !fetched.crl)
            return false;
        crl = std::move(fetched.crl);
        result.message = fetched.message;
    } else {
        URLStreamWin stream(url.c_str(), nullptr);
        URLDownloadBuffer buffer(&stream);
        if (!buffer.Download(url))
            return false;
        // Sized first to the total received, then cut to the count CopyData reports, which can
        // differ from it.
        crl->resize(static_cast<size_t>(buffer.GetTotalLength()));
        crl->resize(static_cast<size_t>(buffer.CopyData(crl->data(), true)));
        if (crl->empty())  // a broken PEM CRL gives nothing
            return false;
    }
    // A CRL its issuer did not sign is neither used nor kept: it would say anything of the
    // certificates, and push the issuer's own out of the store.
    if (!signedByIssuer(*crl, issuer)) {
        logDebugFormat("CRLDownloaderCAPI: %s: the CRL is not signed by the certificate's issuer",
                       escapeForLog(url).c_str());
        // Drops the message an LDAP download may have set, so that a rejected CRL leaves no trace
        // of its source in result.
        result.message.clear();
        return false;
    }
    // The CRL is handed over before it is stored because AddCRLToStore reads it from result. When
    // storing fails it remains there, so callers must go by the success flag.
    result.crl = std::move(crl);
    return AddCRLToStore(result, issuer);
}

bool CRLDownloaderCAPI::signedByIssuer(const std::vector<unsigned char>& der, const QByteArray& issuer)
{
    const ::Platform::OpenSsl::X509CrlPtr crl = ::Platform::OpenSsl::crlFromDer(der.data(), der.size());
    const ::Platform::OpenSsl::X509Ptr certificate =
        ::Platform::OpenSsl::certificateFromDer(issuer.constData(), std::size_t(issuer.size()));
    // The issuer's subject must equal the CRL's issuer name and its key must verify the signature.
    // X509_CRL_verify returns 1 for a match and 0 or a negative value otherwise, hence the exact
    // comparison. Bytes that do not decode make the result false. The error queue is cleared
    // afterwards so that a failure here is not taken for one of a later OpenSSL call.
    const bool signedHere =
        crl && certificate &&
        X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_CRL_get_issuer(crl.get())) == 0 &&
        X509_get0_pubkey(certificate.get()) != nullptr &&
        X509_CRL_verify(crl.get(), X509_get0_pubkey(certificate.get())) == 1;
    ::Platform::OpenSsl::clearErrors();
    return signedHere;
}

bool CRLDownloaderCAPI::issuerForPoint(const std::string& url, const std::vector<std::string>& chain,
                                       QByteArray& issuer, std::string& reason)
{
    std::vector<QByteArray> given;
    for (const std::string& der : chain)
        given.push_back(bytesOf(der));
    // The given certificates are verified afresh rather than taken at their word; an empty result
    // means that they reach no trusted root.
    const std::vector<QByteArray> verified = Chain::verifiedChain(given);
    if (verified.empty()) {
        reason = url + ": not fetched, the certificates it is asked for do not verify to a trusted root";
        return false;
    }
    return issuerInVerifiedChain(url, verified, issuer, reason);
}

bool CRLDownloaderCAPI::issuerInVerifiedChain(const std::string& url, const std::vector<QByteArray>& verified,
                                              QByteArray& issuer, std::string& reason)
{
    // The issuer of a certificate whose point it is; a trust anchor at the top has none.
    for (std::size_t i = 0; i + 1 < verified.size(); ++i) {
        std::vector<std::string> urls;
        // A certificate without usable distribution points does not end the search, as the URL may
        // belong to one further up. With leaf, intermediate and root, a URL named by the
        // intermediate yields the root as issuer.
        if (GetCRLURLs(std::vector<unsigned char>(verified[i].begin(), verified[i].end()), urls) != 0)
            continue;
        // The URL must match exactly, including upper and lower case.
        if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
            issuer = verified[i + 1];
            return true;
        }
    }
    reason = url + ": not fetched, it is no CRL distribution point of the certificates it is asked for";
    return false;
}

// Fetches and checks without storing anything. On failure reason starts with the URL, and an
// unsigned or wrongly signed CRL is cleared from crl.
bool CRLDownloaderCAPI::fetchSigned(const std::string& url, const QByteArray& issuer, long milliseconds,
                                    std::vector<unsigned char>& crl, std::string& reason)
{
    crl.clear();
    if (startsWithNoCase(url, "ldap://")) {
        CRLDownloadResult result;
        std::string why;
        if (!DownloadLDAPCRL(url, result, milliseconds, &why) || !result.crl) {
            reason = url + ": " + (why.empty() ? std::string("no CRL could be fetched") : why);
            return false;
        }
        crl.swap(*result.crl);
    } else if (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://")) {
        if (!fetchOverHttp(url, milliseconds, crl, reason))
            return false;
    } else {
        // Other schemes, such as file or ftp, are turned down here before any stream is opened for
        // them.
        reason = url + ": a CRL is fetched over HTTP or LDAP only";
        return false;
    }
    if (!signedByIssuer(crl, issuer)) {
        reason = url + ": no CRL signed by the certificate's issuer";
        crl.clear();
        return false;
    }
    return true;
}

bool CRLDownloaderCAPI::downloadAndKeep(const std::string& url, const QByteArray& issuer, long milliseconds,
                                        std::string& der, std::string& reason)
{
    CRLDownloadResult result;
    result.crl = std::make_unique<std::vector<unsigned char>>();
    if (!fetchSigned(url, issuer, milliseconds, *result.crl, reason))
        return false;
    // Storing is part of success: der is filled only after the store took the CRL or already had
    // it.
    if (!AddCRLToStore(result, issuer)) {
        reason = url + ": no CRL (the user's CA store did not take it)";
        return false;
    }
    der.assign(result.crl->begin(), result.crl->end());
    return true;
}

std::vector<QByteArray> CRLDownloaderCAPI::fetchForRevocation(const std::vector<QByteArray>& chain, std::size_t index)
{
    std::vector<QByteArray> crls;
    std::vector<std::string> urls;
    // The last certificate has no issuer after it in the chain, so it yields an empty list, as
    // does an index beyond the end.
    if (index + 1 >= chain.size() ||
        GetCRLURLs(std::vector<unsigned char>(chain[index].begin(), chain[index].end()), urls) != 0)
        return crls;
    const QByteArray& issuer = chain[index + 1];
    std::vector<std::string> chainDer;
    for (const QByteArray& der : chain)
        chainDer.emplace_back(der.constData(), std::size_t(der.size()));
    using Clock = std::chrono::steady_clock;
    // One deadline covers all URLs together: with 5000 ms allowed, a first fetch of 3000 ms leaves
    // 2000 ms for the next. The steady clock keeps this independent of changes to the system time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(downloadSettings().revocationTimeoutMs);
    const NetworkHandOver::CrlFetch handedOver = NetworkHandOver::crlFetch();
    for (const std::string& url : urls) {
        const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            logDebugFormat("CRLDownloaderCAPI: no time left for %s", escapeForLog(url).c_str());
            break;
        }
        std::string der, reason;
        const bool fetched = handedOver
                                 ? handedOver(url, chainDer, NetworkHandOver::CrlKeeper::CaStore, left, der, reason)
                                 : downloadAndKeep(url, issuer, left, der, reason);
        // Unlike Download, this goes on after a success, so several CRLs can be returned. A fetch
        // that reports success with no bytes is treated as a failure.
        if (fetched && !der.empty())
            crls.emplace_back(der.data(), int(der.size()));
        else
            logDebugFormat("CRLDownloaderCAPI: %s", escapeForLog(reason).c_str());
    }
    return crls;
}

bool CRLDownloaderCAPI::AddCRLToStore(CRLDownloadResult& result, const QByteArray& issuer)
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
    // A CRL the store already holds counts as success, since the aim is only that it be there;
    // otherwise a repeated download would fail.
    if (store->addCrl(der, issuer, &alreadyPresent, &error) || alreadyPresent)
        return true;
    logDebugFormat("CRLDownloaderCAPI: the CRL was not added: %s", error.toUtf8().constData());
    result.status = StatusCRLNotAdded;
    return false;
}

}  // namespace Crypto
