/*
 * Obtains a CRL for one NSS certificate's issuer, going from the NSS database to the copy held in
 * memory and then to the network. Import drives this: the searches and the download fill crlBytes,
 * and the decoded form goes into nssCrl, whose earlier value is freed first. CRLs found locally
 * must pass a time check and VerifyCRL, which tests the signature against an issuer certificate
 * from the default NSS database. Where a download ends up depends on NSSManager::KeysLeftOut: in
 * memory, or imported through the internal key slot.
 */
#include "crypto/CRL.h"

#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secasn1.h>
#include <secder.h>
#include <secerr.h>

#include "base/LogFormat.h"
#include "crypto/CRLDownloaderNSS.h"
#include "crypto/CRLTimeNSS.h"
#include "crypto/CertificateNSS.h"
#include "crypto/CryptoCodes.h"
#include "crypto/NSSManager.h"
#include "crypto/NssItem.h"

namespace Crypto {

namespace {

void logNssError()
{
    const PRErrorCode error = PORT_GetError();
    // Zero means that NSS recorded no error, so there is nothing to log.
    if (error == 0)
        return;
    const char* text = PR_ErrorToString(error, PR_LANGUAGE_I_DEFAULT);
    logDebugFormat("NSS Error %s", text ? text : "");
}

}  // namespace

CRL::CRL(CertificateNSS* certificate) : certificate(certificate)
{
    // Takes a reference of its own, which the destructor gives back. The CertificateNSS itself is
    // only borrowed and must stay alive as long as Download may be called, because the downloader
    // is built from it.
    if (certificate && certificate->GetNSSCertificate())
        nssCertificate = CERT_DupCertificate(certificate->GetNSSCertificate());
}

CRL::~CRL()
{
    if (nssCrl)
        SEC_DestroyCrl(nssCrl);
    if (nssCertificate)
        CERT_DestroyCertificate(nssCertificate);
}

bool CRL::Import()
{
    // A local hit ends the import before any network access; this call already includes the search
    // in memory.
    if (SearchForLocalCRL())
        return true;
    if (!Download() || crlBytes.empty())
        return false;
    NSSManager* nss = NSSManager::Instance();
    if (nss && NSSManager::KeysLeftOut()) {
        // Its databases are read-only here: the CRL serves this process from memory, kept only
        // when the certificate's issuer signed it, so that a CRL from an address a document names
        // cannot push out the issuer's own.
        if (nssCertificate && VerifyCRL(nullptr, crlBytes, &nssCertificate->derIssuer, true))
            nss->KeepCrl(crlBytes);
        SECItem der = nssItemOf(crlBytes);
        // Decoding without an arena gives the CRL one of its own, which SEC_DestroyCrl later
        // frees.
        if (CERTSignedCrl* copy = CERT_DecodeDERCrl(nullptr, &der, SEC_CRL_TYPE)) {
            if (nssCrl)
                SEC_DestroyCrl(nssCrl);
            nssCrl = copy;
        }
        return true;
    }
    // A missing manager or slot becomes a null import, so it shares the failure path that sets
    // StatusCRLNotAdded.
    PK11SlotInfo* slot = nss ? nss->InternalKeySlot() : nullptr;
    SECItem der = nssItemOf(crlBytes);
    CERTSignedCrl* imported = slot ? PK11_ImportCRL(slot, &der, const_cast<char*>(url.c_str()), SEC_CRL_TYPE, nullptr,
                                                    CRL_IMPORT_BYPASS_CHECKS, nullptr, 0)
                                   : nullptr;
    if (imported) {
        // The previous CRL is released only once the new one exists; a failed import leaves nssCrl
        // as it was.
        if (nssCrl)
            SEC_DestroyCrl(nssCrl);
        nssCrl = imported;
        logDebugFormat("Imported new downloaded CRL\n");
        return true;
    }
    logDebugFormat("Could not create new CRL\n");
    logNssError();
    status = StatusCRLNotAdded;
    return false;
}

bool CRL::SearchForLocalCRL()
{
    logDebugFormat(" *** SearchForLocalCRL\n");
    if (!nssCertificate)
        return false;
    CERTCrlHeadNode* list = nullptr;
    if (SEC_LookupCrls(CERT_GetDefaultCertDB(), &list, SEC_CRL_TYPE) != SECSuccess || !list) {
        logDebugFormat("SEC_LookupCrls failed.\n");
        return SearchForKeptCRL();
    }
    bool found = false;
    CERTCrlNode* node = list->first;
    // After the loop node is either the matching entry or null when the issuer has no CRL in the
    // list.
    for (; node; node = node->next) {
        if (node->crl && CERT_CompareName(&node->crl->crl.name, &nssCertificate->issuer) == SECEqual)
            break;
    }
    // Only the first CRL of the issuer is considered.
    if (node) {
        logDebugFormat("Found a CRL match!\n");
        CERTSignedCrl* match = node->crl;
        if (IsCRLTimeValid(match) && match->derCrl) {
            // The bytes are copied out because they must outlive the list, which is freed below.
            const std::vector<unsigned char> der(match->derCrl->data, match->derCrl->data + match->derCrl->len);
            if (!VerifyCRL(list->arena, der, &match->crl.derName, true)) {
                logDebugFormat("Cached CRL is invalid\n");
            } else {
                logDebugFormat("Cached CRL is valid\n");
                // The listed CRLs live in the list's arena: keep a copy of our own.
                SECItem item = nssItemOf(der);
                CERTSignedCrl* copy = CERT_DecodeDERCrl(nullptr, &item, SEC_CRL_TYPE);
                if (copy) {
                    if (nssCrl)
                        SEC_DestroyCrl(nssCrl);
                    nssCrl = copy;
                }
                crlBytes = der;
                found = true;
            }
        }
    }
    // Frees the list together with the scratch data VerifyCRL put into the same arena, so node and
    // match are dead from here on. The failure cases above fall through to this line instead of
    // returning early.
    PORT_FreeArena(list->arena, PR_FALSE);
    return found || SearchForKeptCRL();
}

bool CRL::SearchForKeptCRL()
{
    NSSManager* nss = NSSManager::KeysLeftOut() ? NSSManager::Instance() : nullptr;
    if (!nss)
        return false;
    // Needs nssCertificate to be set; SearchForLocalCRL checks that before it calls here.
    const SECItem& issuer = nssCertificate->derIssuer;
    std::vector<unsigned char> der = nss->KeptCrl(std::vector<unsigned char>(issuer.data, issuer.data + issuer.len));
    if (der.empty())
        return false;
    SECItem item = nssItemOf(der);
    CERTSignedCrl* kept = CERT_DecodeDERCrl(nullptr, &item, SEC_CRL_TYPE);
    if (!kept)
        return false;
    // Checked again on each lookup, since nextUpdate may have passed after the CRL was kept. A
    // rejected CRL has not reached nssCrl yet and must be destroyed here.
    if (!IsCRLTimeValid(kept) || !VerifyCRL(nullptr, der, &issuer, true)) {
        logDebugFormat("Kept CRL is no longer valid\n");
        SEC_DestroyCrl(kept);
        return false;
    }
    if (nssCrl)
        SEC_DestroyCrl(nssCrl);
    nssCrl = kept;
    crlBytes = std::move(der);
    return true;
}

bool CRL::Download()
{
    logDebugFormat("Starting CRL download...");
    CRLDownloaderNSS downloader(certificate);
    CRLDownloadResult result = downloader.Download();
    if (!result.success) {
        status = result.status;
        return false;
    }
    // On success the message carries the download's URL, which Import hands to PK11_ImportCRL.
    url = result.message;
    if (!result.crl || result.crl->empty())
        return false;
    crlBytes = std::move(*result.crl);
    return true;
}

bool CRL::VerifyCRL(PLArenaPool* arena, const std::vector<unsigned char>& der, const SECItem* issuerName,
                    bool checkTime)
{
    logDebugFormat(" *** VerifyCRL\n");
    PLArenaPool* ownArena = nullptr;
    if (!arena) {
        ownArena = PORT_NewArena(2048);
        if (!ownArena)
            return false;
        arena = ownArena;
    }
    bool valid = false;
    // The item only points into der, so der must stay unchanged until the checks are done.
    SECItem derItem = nssItemOf(der);
    CERTSignedCrl* crl = der.empty() ? nullptr : CERT_DecodeDERCrl(nullptr, &derItem, SEC_CRL_TYPE);
    CERTCertificate* issuer = nullptr;
    // Runs once; break serves as the jump to the shared cleanup, which releases whatever was
    // obtained so far.
    do {
        if (!crl) {
            logDebugFormat("Failed to decode the DER crl");
            break;
        }
        if (checkTime && crl->crl.nextUpdate.data) {
            // Without nextUpdate a CRL does not say when it goes stale; it is taken as current.
            PRTime nextUpdate = 0;
            // A nextUpdate that cannot be decoded counts as expired. The comparison is strict: a
            // CRL is still current at the exact moment of its nextUpdate.
            if (DER_DecodeTimeChoice(&nextUpdate, &crl->crl.nextUpdate) != SECSuccess || PR_Now() > nextUpdate) {
                logDebugFormat("CRL nextUpdate time is in past, CRL should be updated");
                break;
            }
        }
        SECItem issuerKey = {siBuffer, nullptr, 0};
        if (!issuerName) {
            // The name read from the CRL is allocated in the arena, so it stays usable for the
            // lookup below.
            if (CERT_KeyFromDERCrl(arena, &derItem, &issuerKey) != SECSuccess)
                break;
            issuerName = &issuerKey;
        }
        issuer = CERT_FindCertByName(CERT_GetDefaultCertDB(), const_cast<SECItem*>(issuerName));
        if (!issuer) {
            logDebugFormat("Could not obtain issuer cert.\n");
            break;
        }
        CERTSignedData signedData;
        PORT_Memset(&signedData, 0, sizeof signedData);
        // The DER is decoded a second time, as generic signed data, to separate the signed bytes
        // from the algorithm and signature that the verification needs.
        if (SEC_ASN1DecodeItem(arena, &signedData, SEC_ASN1_GET(CERT_SignedDataTemplate), &derItem) != SECSuccess) {
            logDebugFormat("Could not decode signed data\n");
            break;
        }
        // NSS also checks here that the issuer certificate is within its validity period now, so
        // an expired issuer fails even with a matching signature.
        if (CERT_VerifySignedData(&signedData, issuer, PR_Now(), nullptr) != SECSuccess) {
            const char* text = PR_ErrorToString(PORT_GetError(), PR_LANGUAGE_I_DEFAULT);
            logDebugFormat("%s", text ? text : "");
            logDebugFormat("CRL signature is not valid !");
            break;
        }
        valid = true;
    } while (false);
    if (issuer)
        CERT_DestroyCertificate(issuer);
    if (crl)
        SEC_DestroyCrl(crl);
    // A caller's arena is left alone, and what was allocated in it stays until the caller frees
    // it.
    if (ownArena)
        PORT_FreeArena(ownArena, PR_FALSE);
    return valid;
}

}  // namespace Crypto
