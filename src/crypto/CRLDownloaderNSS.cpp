/*
 * Tries the URLs of a certificate's CRL distribution points one after another and hands back the
 * first CRL that passes both the signature check and CRL::VerifyCRL. Download drives this: it
 * gathers the URLs, has the chain verified, finds the issuer by its key, then fetches each CRL
 * itself or through the function NetworkHandOver supplies. The static issuerForPoint and
 * keepInDatabase do not use that path: one finds the issuer for a URL and a chain of DER
 * certificates, the other imports a CRL. NSS hands out references, lists and arenas that must be
 * given back, so the early returns release what was taken before them.
 */
#include "crypto/CRLDownloaderNSS.h"

#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <secitem.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/CRL.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/CertificateNSS.h"
#include "crypto/CryptoCodes.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NSSManager.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/NssItem.h"
#include "crypto/URLDownloadBuffer.h"
#include "crypto/URLStreamWin.h"
#include "platform/chain/ChainEngine.h"

namespace Crypto {

namespace {

// The database's certificate in the name cert gives as its issuer whose key verifies cert's
// signature (a reference the caller destroys), or null: a certificate that only bears the name
// is no issuer.
CERTCertificate* issuerByKey(CERTCertificate* cert)
{
    if (!cert)
        return nullptr;
    // Several certificates can bear the same subject name, for example after a CA changed its key,
    // so each candidate's key is tried. PR_FALSE keeps expired certificates in the list.
    CERTCertList* candidates =
        CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &cert->derIssuer, PR_Now(), PR_FALSE);
    if (!candidates)
        return nullptr;
    CERTCertificate* found = nullptr;
    for (CERTCertListNode* node = CERT_LIST_HEAD(candidates); !CERT_LIST_END(node, candidates) && !found;
         node = CERT_LIST_NEXT(node)) {
        SECKEYPublicKey* key = CERT_ExtractPublicKey(node->cert);
        // The signature is checked over the certificate's signed bytes as they were received. The
        // duplicated reference is what survives CERT_DestroyCertList, which drops the list's own
        // reference to each node; a non-null found also ends the loop.
        if (key && CERT_VerifySignedDataWithPublicKey(&cert->signatureWrap, key, nullptr) == SECSuccess)
            found = CERT_DupCertificate(node->cert);
        if (key)
            SECKEY_DestroyPublicKey(key);
    }
    CERT_DestroyCertList(candidates);
    return found;
}

// The chain NSS builds for cert, the end certificate first and the root included (DER).
std::vector<std::string> chainOf(CERTCertificate* cert)
{
    std::vector<std::string> chain;
    CERTCertificateList* list = cert ? CERT_CertChainFromCert(cert, certUsageAnyCA, PR_TRUE) : nullptr;
    if (!list)
        return chain;
    // The DER bytes belong to the list, so they are copied into strings before it is destroyed.
    for (int i = 0; i < list->len; ++i)
        chain.emplace_back(reinterpret_cast<const char*>(list->certs[i].data), list->certs[i].len);
    CERT_DestroyCertificateList(list);
    return chain;
}

}  // namespace

CRLDownloaderNSS::CRLDownloaderNSS(CertificateNSS* certificate) : CRLDownloader(certificate) {}

bool CRLDownloaderNSS::GetCRLURLs(std::vector<std::string>& urls, CertificateNSS* cert, CRLDownloadResult& result)
{
    urls.clear();
    // Without an NSS certificate the method returns false and leaves result.status as it came,
    // unlike the two extension failures below, which set one.
    CERTCertificate* nssCert = cert ? cert->GetNSSCertificate() : nullptr;
    if (!nssCert)
        return false;
    // The arena holds the decoded points and their names. The extension's own bytes are allocated
    // outside it, so the exits after the extension was found release both.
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
    // distPoints is an array ended by a null pointer. A point that names itself relative to its
    // issuer carries no URL and is passed over.
    for (CRLDistributionPoint** point = points->distPoints; point && *point; ++point) {
        if ((*point)->distPointType != generalName)
            continue;
        CERTGeneralName* first = (*point)->distPoint.fullName;
        CERTGeneralName* name = first;
        // The names of a point form a ring: the successor of the last is the first again. Without
        // the comparison with first the loop would never end.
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
    // The stable partition keeps the extension's order within both groups: LDAP 1, HTTP 1, LDAP 2,
    // HTTP 2 becomes HTTP 1, HTTP 2, LDAP 1, LDAP 2.
    std::stable_partition(urls.begin(), urls.end(),
                          [](const std::string& url) { return !startsWithNoCase(url, "ldap://"); });
    SECITEM_FreeItem(&extension, PR_FALSE);
    PORT_FreeArena(arena, PR_FALSE);
    // True even when the points held no URL at all; urls is then empty and Download ends without
    // success, having tried nothing.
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

    // Nothing a certificate names is asked for before its chain verified; the CRL must then be
    // signed by the issuer whose key signed the certificate.
    CERTCertificate* nssCert = copy->GetNSSCertificate();
    // ChainVerifies decides first, so no issuer is looked up for an untrusted certificate. A
    // trusted chain whose issuer is not found in the database ends the same way, because there
    // would be no key to check a CRL with.
    CERTCertificate* issuer = copy->ChainVerifies(0) ? issuerByKey(nssCert) : nullptr;
    if (!issuer) {
        logDebugFormat("No CRL is fetched for a certificate whose chain does not verify to a trusted root");
        result.status = StatusRevocationUnknown;
        return result;
    }
    // derCert lives inside the issuer certificate, so its bytes are copied before the reference is
    // dropped.
    const QByteArray issuerDer(reinterpret_cast<const char*>(issuer->derCert.data), int(issuer->derCert.len));
    CERT_DestroyCertificate(issuer);
    // An empty function means this process downloads for itself. The chain is built only for the
    // other case, since only the handed-over call takes it.
    const NetworkHandOver::CrlFetch handedOver = NetworkHandOver::crlFetch();
    const std::vector<std::string> chain = handedOver ? chainOf(nssCert) : std::vector<std::string>();
    using Clock = std::chrono::steady_clock;
    // One time budget for all handed-over URLs together: with 10000 ms set and 7000 ms spent on
    // the first URL, the second gets 3000 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(downloadSettings().revocationTimeoutMs);

    // The CRLs of one authority on its own LDAP host are never fetched (a configured host).
    const std::string skippedHost = downloadSettings().acvexLdapHost;
    // The test for an empty host matters: without it the prefix compared in the loop would be the
    // bare LDAP scheme and would match every LDAP URL of this issuer.
    const bool skipAuthorityHost = !skippedHost.empty() && copy->GetIssuerShortName(false) == "ACVEX";

    result.crl = std::make_unique<std::vector<unsigned char>>();
    bool success = false;
    for (const std::string& url : urls) {
        if (skipAuthorityHost && startsWith(url, "ldap://" + skippedHost))
            continue;
        if (handedOver) {
            // The caller downloads, checks and keeps it in the database, within the revocation
            // check's deadline.
            const long left =
                long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            std::string der, reason;
            // Once the budget is used up, left is zero or negative, the call is not made and the
            // remaining URLs fail in turn with an empty reason.
            success = left > 0 && handedOver(url, chain, NetworkHandOver::CrlKeeper::NssDatabase, left, der, reason);
            if (!success)
                logDebugFormat("CRL not fetched: %s", escapeForLog(reason).c_str());
            result.crl = std::make_unique<std::vector<unsigned char>>(der.begin(), der.end());
            if (success && startsWithNoCase(url, "ldap://"))
                result.message = url;
        } else if (startsWithNoCase(url, "ldap://")) {
            success = DownloadLDAPCRL(url, result);
        } else {
            URLStreamWin stream(url.c_str(), nullptr);
            URLDownloadBuffer buffer(&stream);
            logDebugFormat("Downloading nonLDAP CRL from %s", escapeForLog(url).c_str());
            success = buffer.Download(url);
            if (success) {
                // The vector is allocated for the whole download and then cut to the number of
                // bytes CopyData reports, since a PEM text is longer than the DER it encodes (4
                // characters for 3 bytes).
                result.crl = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(buffer.GetTotalLength()));
                result.crl->resize(static_cast<size_t>(buffer.CopyData(result.crl->data(), true)));
                success = !result.crl->empty();  // a broken PEM CRL gives nothing
            }
        }
        if (!success || !result.crl)
            continue;
        logDebugFormat("Sucessfully downloaded a CRL from %s", escapeForLog(url).c_str());
        logDebugFormat("Verifying downloaded CRL...\n");
        // Both checks must pass: the first ties the CRL to the key of the issuer found above, the
        // second gets the issuer name written in the certificate. The first CRL to pass ends the
        // search; after a failure the next URL is tried.
        if (CRLDownloaderCAPI::signedByIssuer(*result.crl, issuerDer) &&
            CRL::VerifyCRL(nullptr, *result.crl, &nssCert->derIssuer, true)) {
            logDebugFormat("Downloaded CRL ok\n");
            result.success = true;
            return result;
        }
        logDebugFormat("Downloaded CRL not valid\n");
        // A message left by the rejected CRL must not stay in the result when another URL is tried
        // or the loop ends.
        result.message.clear();
        result.status = StatusRevocationUnknown;
        result.success = false;
    }
    result.success = false;
    return result;
}

bool CRLDownloaderNSS::issuerForPoint(const std::string& url, const std::vector<std::string>& chain, QByteArray& issuer,
                                      std::string& reason)
{
    // The chain's root must be one the database trusts as a CA; it is looked up by its bytes and
    // never added, so nothing a chain brings becomes a certificate NSS knows.
    NSSManager* nss = NSSManager::Instance();
    CERTCertificate* root = nullptr;
    if (nss && !chain.empty()) {
        const std::vector<unsigned char> bytes(chain.back().begin(), chain.back().end());
        SECItem der = nssItemOf(bytes);
        root = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &der);
    }
    CERTCertTrust trust;
    // trust is read only after CERT_GetCertTrust filled it. CA trust for one of the three uses is
    // enough, so a root trusted for e-mail alone passes.
    const bool trusted = root && CERT_GetCertTrust(root, &trust) == SECSuccess &&
                         ((trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) & CERTDB_TRUSTED_CA);
    if (root)
        CERT_DestroyCertificate(root);
    std::vector<QByteArray> given;
    for (const std::string& der : chain)
        given.emplace_back(der.data(), int(der.size()));
    // given.back() is evaluated only when trusted holds, which needs a root found from a non-empty
    // chain, so it never runs on an empty vector. That root is the single anchor offered to the
    // verification.
    const std::vector<QByteArray> verified =
        trusted ? ::Platform::Chain::verifiedChain(given, {given.back()}) : std::vector<QByteArray>();
    if (verified.empty()) {
        reason = url +
                 ": not fetched, the certificates it is asked for do not verify to a root the NSS database "
                 "trusts";
        return false;
    }
    return CRLDownloaderCAPI::issuerInVerifiedChain(url, verified, issuer, reason);
}

bool CRLDownloaderNSS::keepInDatabase(const std::vector<unsigned char>& der, const std::string& url,
                                      std::string& reason)
{
    // KeysLeftOut is asked first, so Instance is not called here when it holds; the missing slot
    // then gives the reason below.
    NSSManager* nss = NSSManager::KeysLeftOut() ? nullptr : NSSManager::Instance();
    PK11SlotInfo* slot = nss ? nss->InternalKeySlot() : nullptr;
    if (!slot) {
        reason = url + ": the NSS database cannot keep the CRL here";
        return false;
    }
    SECItem item = nssItemOf(der);
    // CRL_IMPORT_BYPASS_CHECKS makes NSS import the CRL without checking it, so a caller must have
    // verified its signature beforehand. The cast is needed because the C function takes a
    // non-const URL.
    CERTSignedCrl* imported = PK11_ImportCRL(slot, &item, const_cast<char*>(url.c_str()), SEC_CRL_TYPE, nullptr,
                                             CRL_IMPORT_BYPASS_CHECKS, nullptr, 0);
    // The returned object is only a reference to the imported CRL; destroying it leaves the
    // database entry in place.
    if (imported) {
        SEC_DestroyCrl(imported);
        logDebugFormat("Imported new downloaded CRL\n");
        return true;
    }
    // NSS keeps the error code per thread, and it has to be read before another NSS call replaces
    // it.
    if (PORT_GetError() == SEC_ERROR_OLD_CRL)
        return true;  // the database holds one as new
    const char* text = PR_ErrorToString(PORT_GetError(), PR_LANGUAGE_I_DEFAULT);
    reason = url + ": the NSS database did not take the CRL: " + (text ? text : "");
    return false;
}

}  // namespace Crypto
