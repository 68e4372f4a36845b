/*
 * Narrows the certificates the library lists for a request down to one. The select methods share a
 * path: set options on the request, list by kind, fail on an empty list, let a dialog return an
 * index, and have choose store that entry in the request. Callers run them before the signing or
 * encrypting call, which then receives the request holding the choice.
 */
#include "api/CertificateChoice.h"

#include <memory>
#include <vector>

#include "api/SigningDialogs.h"
#include "api/SigningLibrary.h"
#include "base/GuiBridge.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "signing/ApiRequest.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

namespace {

// Gives all failures here the same code, -3; only the translated message tells an empty list from
// a refusal.
void fail(SigningResult& result, int messageId, const char* fallback)
{
    result.setError(-3, Translator::translate(messageId, fallback).toStdString());
}

// Listing preferences: duplicates (per-user "show_duplicate", default "true") and the
// chain check of every certificate (INI "common/check_all_chains", default "false").
void addListOptions(ApiRequest& request)
{
    // The setting is compared as text, so a stored "1" does not count as true. Options are only
    // ever inserted: one the request already carries stays, whatever the preference says.
    if (userSettings().value("show_duplicate", "true").toString() == "true")
        request.options.insert(VAXEL_OPTION_SHOW_DUPLICATE_CERTS);
    if (Setting::read(Setting::checkAllChains))
        request.options.insert(VAXEL_OPTION_GUI_CHECK_ALL_CHAINS);
}

bool choose(ApiRequest& request, const std::vector<CertificateInfo>& list, int index, SigningResult& result)
{
    // An index outside the list counts as the user's refusal: with three certificates, 0 to 2 are
    // accepted, while -1 and 3 are refused.
    if (index < 0 || size_t(index) >= list.size()) {
        fail(result, 338, "Sign operation refused by user.");
        return false;
    }
    // Copied before the clear, so the choice would survive even if list were the request's own
    // certificates.
    const CertificateInfo chosen = list[size_t(index)];
    request.certificates.clear();
    request.certificates.push_back(chosen);
    return true;
}

}  // namespace

bool CertificateChoice::selectSignCertificate(ApiRequest& request, SigningResult& result, bool alwaysAsk)
{
    // A signing request that also encrypts its content lists encryption certificates instead.
    const int kind = request.hasOption(VAXEL_OPTION_ENCRYPT_CONTENT) ? DLG_TYPE_ENCRYPTION : DLG_TYPE_SIGNATURE;
    addListOptions(request);
    std::vector<CertificateInfo> list;
    SigningLibrary::instance().GetCertificates(request, kind, list);
    if (list.empty()) {
        fail(result, 355, "Empty certificate list.");
        return false;
    }
    // With alwaysAsk false, a single certificate is taken without a dialog.
    if (list.size() == 1 && !alwaysAsk)
        return choose(request, list, 0, result);
    return choose(request, list, SigningDialogs::instance().selectSigningCert(list, request.displayMessage), result);
}

bool CertificateChoice::selectCryptCertificate(ApiRequest& request, bool forEncryption, SigningResult& result)
{
    addListOptions(request);
    int kind = DLG_TYPE_DECRYPTION;
    if (forEncryption) {
        // Stays in the request after the choice, so the library call that follows sees it too;
        // decryption adds no such option.
        request.options.insert(DLG_TYPE_ENCRYPTION);
        kind = DLG_TYPE_ENCRYPTION;
    }
    std::vector<CertificateInfo> list;
    SigningLibrary::instance().GetCertificates(request, kind, list);
    if (list.empty()) {
        fail(result, 355, "Empty certificate list.");
        return false;
    }
    SigningDialogs& dialogs = SigningDialogs::instance();
    const int index = forEncryption ? dialogs.selectEncryptionCert(list, request.displayMessage)
                                    : dialogs.selectDecryptionCert(list, request.displayMessage);
    // Unlike the signing choice, this one opens the dialog even for a single certificate.
    return choose(request, list, index, result);
}

bool CertificateChoice::selectTimestampCertificate(ApiRequest& request, SigningResult& result)
{
    // The listing preferences of addListOptions are not applied here.
    request.options.insert(DLG_TYPE_SSL);
    std::vector<CertificateInfo> list;
    SigningLibrary::instance().GetCertificates(request, DLG_TYPE_SSL, list);
    if (list.empty()) {
        fail(result, 355, "Empty certificate list.");
        return false;
    }
    if (list.size() == 1)
        return choose(request, list, 0, result);
    return choose(request, list, SigningDialogs::instance().selectSigningCert(list, request.displayMessage), result);
}

bool CertificateChoice::firstSigningCertificate(ApiRequest& request, CertificateInfo& certificate)
{
    // No dialog opens, and the request's certificates are left as they are; the caller gets a copy
    // of the first entry.
    std::vector<CertificateInfo> list;
    SigningLibrary::instance().GetCertificates(request, DLG_TYPE_SIGNATURE, list);
    if (list.empty())
        return false;
    certificate = list.front();
    return true;
}

void CertificateChoice::answerCryptChoices()
{
    setGuiChooseDecryptionCertificateHandler([](ApiRequest& request, bool forEncryption) {
        // Receives the failure reason and is dropped, because the handler returns only a bool.
        SigningResult scratch;
        return selectCryptCertificate(request, forEncryption, scratch);
    });
}
