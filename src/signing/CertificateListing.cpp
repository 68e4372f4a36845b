/*
 * Lists the certificates of the registered platforms and turns each into a CertificateInfo.
 * GetCertificates opens one store per platform, sets its restrictions from the request, collects
 * matches and describes them through fillCertificateInfo, dropping duplicates by thumbprint across
 * platforms. The description reads check results from the certificate, so a chain check has to run
 * before it. AppendSignerInfo uses the same description for the signer in a signing result.
 */
#include "signing/CertificateListing.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Platform.h"
#include "signing/ApiRequest.h"
#include "signing/Base64.h"
#include "signing/BigIntegerText.h"
#include "signing/BrevantaLib.h"
#include "signing/CertificateInfo.h"
#include "signing/CertificateInfoSearchKey.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

namespace {

// A date of -1, or one that localtime_r cannot convert, is shown as 01.01.2100 00:00, so the text
// is never empty.
std::string expirationText(std::int64_t notAfter)
{
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(notAfter);
    char text[64];
    if (notAfter == -1 || !localtime_r(&t, &local)) {
        logDebugFormat("Certificate : invalid NotAfter time, setting to 1.1.2100");
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", 1, 1, 2100, 0, 0);
    } else {
        // tm_mon counts from 0 and tm_year from 1900: month 2 and year 131 on the 5th are written
        // as 05.03.2031.
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                      local.tm_year + 1900, local.tm_hour, local.tm_min);
    }
    return text;
}

}  // namespace

// Copies the certificate's present state into info and does nothing when either pointer is null.
// It does not set certStore, which the caller must fill in.
void fillCertificateInfo(Crypto::Certificate* certificate, CertificateInfo* info, bool issuerOrder,
                         bool withCertificate)
{
    if (!certificate || !info)
        return;
    info->certHash = toHex(certificate->GetSHA1Hash(), false);
    info->subject = certificate->GetDisplayName();
    info->subjectDN = certificate->GetSubjectDN();
    info->issuer = certificate->GetIssuerShortName(issuerOrder);
    info->issuerDN = certificate->GetIssuerDN();
    // This code and the status text below come from whatever checks ran before; none is started
    // here for them.
    info->error = static_cast<std::int16_t>(certificate->GetStatus());
    info->serialNumber = bigIntegerToHex(certificate->GetSerialNumber());
    info->status = certificate->GetStatusText();
    info->expirationDate = expirationText(certificate->GetNotAfter());
    // Whether the certificate is within its validity period: from the check when one ran, else
    // from its dates now (on a copy, so that the status text still says what was checked).
    int timeResult = certificate->GetTimeCheckResult();
    if (timeResult == Crypto::CheckNotRun) {
        const std::unique_ptr<Crypto::Certificate> dates(certificate->Clone());
        // Asks for the time check alone. The clone is freed at the end of the block and the
        // original keeps its results.
        dates->Check(false, true, false, 0);
        timeResult = dates->GetTimeCheckResult();
    }
    info->timeValid = timeResult == Crypto::CheckPassed;
    // Without the request for it, info->certificate is left as it was.
    if (withCertificate) {
        std::vector<unsigned char> der;
        certificate->GetEncoded(der);
        info->certificate = base64Encode(der, false);
    }
}

bool containsCertificateHash(const std::vector<CertificateInfo>& list, const CertificateInfo& info)
{
    for (const CertificateInfo& entry : list) {
        // Compares the texts exactly, which works because fillCertificateInfo writes every
        // thumbprint in the same form.
        if (entry.certHash == info.certHash)
            return true;
    }
    return false;
}

void removeCertificateByHash(std::vector<CertificateInfo>& list, const CertificateInfo& info)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->certHash == info.certHash) {
            // Erasing invalidates the iterator, so the loop must end here; only the first match is
            // removed.
            list.erase(it);
            return;
        }
    }
}

bool BrevantaLib::GetCertificates(ApiRequest& request, int listType, std::vector<CertificateInfo>& list)
{
    // The SSL test comes second and therefore wins: a request with both the encryption and the SSL
    // option opens store type 3, not 4.
    int storeType = 0;
    if (request.hasOption(DLG_TYPE_ENCRYPTION) && !request.hasOption(VAXEL_OPTION_ENCRYPT_MY_STORE))
        storeType = 4;
    if (request.hasOption(DLG_TYPE_SSL))
        storeType = 3;

    const bool issuerOrder = request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    const bool checkTime = !request.hasOption(VAXEL_OPTION_DONT_CERT_TIME);
    const bool dropDuplicates = !request.hasOption(VAXEL_OPTION_SHOW_DUPLICATE_CERTS);
    const bool checkChains = request.hasOption(VAXEL_OPTION_GUI_CHECK_ALL_CHAINS);
    const bool withCertificate = request.hasOption(VAXEL_OPTION_RETURN_CERT);

    // The registry is ordered by store number, which decides which copy of a duplicate is met
    // first. A platform that creates no store or cannot open it is skipped without an error.
    for (const auto& [number, platform] : registry()) {
        std::unique_ptr<Crypto::CertStore> store(platform->CreateCertStore());
        if (!store || !store->Open(storeType))
            continue;
        // Only the first entry of CAs is used, and an empty one sets no restriction.
        if (!request.CAs.empty() && !request.CAs.front().empty())
            store->setCANames(request.CAs.front());
        // The usage follows listType, whereas the store type above follows the request's dialog
        // options; a caller has to keep the two in agreement.
        if (request.hasOption(VAXEL_OPTION_CHECK_KEY_USAGE)) {
            if (listType == DLG_TYPE_SIGNATURE)
                store->keyUsage = keyUsageFromOptions(request, 2);
            else if (listType == DLG_TYPE_SSL)
                store->keyUsage = 3;
            else
                store->keyUsage = 5;
        }
        if (request.hasOption(VAXEL_OPTION_ONLY_PRIVATE_KEYS))
            store->privateKeyOnly = true;
        store->checkValidity = checkTime;

        // In the store's own order: what is offered, and which certificate a choice by number
        // takes, is the same every time (not the order the objects happen to lie in memory).
        std::vector<Crypto::Certificate*> found;
        // Without filters the whole store is walked and Accepts decides. With filters each one is
        // turned into a search key, and all of them share the list found.
        if (request.certificates.empty()) {
            for (Crypto::Certificate* c = store->First(); c; c = store->Next()) {
                if (store->Accepts(c, issuerOrder))
                    found.push_back(c);
            }
        } else {
            for (const CertificateInfo& filter : request.certificates) {
                // A filter bound to another platform is passed over: certStore 3 is ignored while
                // platform 1 is searched, and 0 searches both.
                if (filter.certStore != 0 && filter.certStore != number)
                    continue;
                CertificateSearchKey key;
                toSearchKey(filter, key);
                store->FindAll(key, found, issuerOrder);
            }
        }

        // The store owns these certificates and goes at the end of this platform's round, so
        // everything needed later is copied into info.
        for (Crypto::Certificate* certificate : found) {
            CertificateInfo info;
            // Must precede fillCertificateInfo, which would otherwise describe the certificate
            // without the chain's outcome.
            if (checkChains)
                certificate->Check(false, checkTime, true, static_cast<std::int64_t>(std::time(nullptr)));
            fillCertificateInfo(certificate, &info, issuerOrder, withCertificate);
            info.certStore = number;
            if (dropDuplicates && containsCertificateHash(list, info)) {
                // A copy on a hardware token is the one to use.
                if (certificate->IsHardwareToken()) {
                    // The token's entry takes the place of the earlier one but goes to the end of
                    // the list. If platform 1 listed the certificate and platform 3 finds it on a
                    // token, the entry that remains has certStore 3.
                    removeCertificateByHash(list, info);
                    list.push_back(info);
                }
                // Needed for both kinds of duplicate: one has just been added, the other is to be
                // left out.
                continue;
            }
            list.push_back(info);
        }
    }
    return true;
}

void BrevantaLib::AppendSignerInfo(SigningResult& result, Crypto::Certificate* signer, const std::string& policy,
                                   const std::string& digestBase64, const std::string& digestAlg,
                                   const std::string& creationTime, const std::string& serialNumber,
                                   const std::string& nonce, const ApiRequest& request)
{
    CertificateInfo info;
    // certStore stays 0 in this description, as nothing here sets it.
    fillCertificateInfo(signer, &info, request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE),
                        request.hasOption(VAXEL_OPTION_RETURN_CERT));
    result.certificates.push_back(info);
    // No digest means no time stamp; the certificate has already been added by then.
    if (digestBase64.empty())
        return;
    TimestampRecord record;
    record.policy = policy;
    // The digest changes from Base64 to the same hexadecimal form as the thumbprints, while the
    // other values are taken over as given.
    record.digest = toHex(base64Decode(digestBase64), false);
    record.digestAlg = digestAlg;
    record.creationTime = creationTime;
    record.serialNumber = serialNumber;
    record.nonce = nonce;
    result.timestamps.push_back(record);
}
