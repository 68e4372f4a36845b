// The encryption and decryption entry points of the signing library.
#include <memory>
#include <vector>

#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Platform.h"
#include "crypto/PlatformRegistry.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/ResultSaving.h"
#include "signing/SigningResult.h"
#include "signing/XmlRequest.h"
#include "xmlsig/BrevantaLibXml.h"
#include "xmlsig/XmlContext.h"

namespace {

constexpr const char* encryptedFileFilter = "*.xml";
constexpr const char* decryptedFileFilter = "*.*";

// The output saved to the request's first file name, when it names one. The output stays in
// the result after a successful save only with option 44; a failed save keeps it.
void saveWhenAsked(SigningResult& result, XmlRequest& request, const char* filter)
{
    if (result.error != ResultCode::Success || request.saveFileNames.empty())
        return;
    // The save works on a copy, so the name in the request stays as the caller gave it.
    std::string path = request.saveFileNames.front();
    result.error = static_cast<std::int16_t>(saveResultData(result, path, filter, request));
    if (result.error == ResultCode::Success && !request.hasOption(VAXEL_OPTION_RETURN_BYTES)) {
        result.result.clear();
        // Both forms go, because Decrypt calls this before it moves resultBase64 into result;
        // Base64 left here would be returned although it was saved.
        result.resultBase64.clear();
    }
}

// The recipient is borrowed and not freed here, so the caller must keep it alive until this
// returns.
SigningResult encryptFor(XmlRequest& request, Crypto::Certificate* recipient)
{
    XmlContext context(request);
    SigningResult result = context.encryptX(std::vector<Crypto::Certificate*>{recipient});
    saveWhenAsked(result, request, encryptedFileFilter);
    return result;
}

}  // namespace

SigningResult BrevantaLibXml::Encrypt(XmlRequest& request)
{
    SigningResult result;
    const auto language = static_cast<std::int16_t>(request.language);
    if (request.certificates.empty()) {
        result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen, language);
        return result;
    }
    const int storeType =
        request.hasOption(VAXEL_OPTION_ENCRYPT_MY_STORE) ? Crypto::StorePersonal : Crypto::StorePersonalAndOtherPeople;
    Crypto::CertStore* store = nullptr;
    Crypto::Certificate* recipient = BrevantaLib::FindCertificate(request.certificates.front(), storeType,
                                                                  request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE), store);
    // Takes over the store that FindCertificate handed back through its last argument, ahead of
    // the return below, so that a failed look-up releases it too. It then lives until encryptFor
    // is done with the recipient.
    const std::unique_ptr<Crypto::CertStore> storeOwner(store);
    if (!recipient) {
        result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound, language);
        return result;
    }
    return encryptFor(request, recipient);
}

// Keeps one decoded certificate under recipientMutex, matched by platform and exact Base64 text;
// the same certificate with other line breaks is decoded afresh.
std::unique_ptr<Crypto::Certificate> BrevantaLibXml::decodedRecipient(const std::string& certificateBase64)
{
    Crypto::Platform* platform = Crypto::defaultPlatform();
    if (!platform)
        return nullptr;
    const std::lock_guard<std::mutex> lock(recipientMutex);
    if (!recipient || platform != recipientPlatform || certificateBase64 != recipientText) {
        // Dropped before decoding, so a failure leaves recipient null. recipientText may then
        // still hold the earlier text, but the null test above forces a new decoding even when
        // that text comes again.
        recipient.reset();
        const std::vector<unsigned char> der = base64Decode(certificateBase64);
        std::unique_ptr<Crypto::Certificate> decoded;
        if (!der.empty())
            decoded.reset(platform->CreateCertificate(der.data(), static_cast<int>(der.size())));
        // A platform certificate holds nothing when the bytes are no certificate.
        std::vector<unsigned char> encoded;
        if (!decoded || !decoded->GetEncoded(encoded))
            return nullptr;
        // The three fields change together, after a successful decoding, so text and platform
        // describe the certificate whenever recipient is set.
        recipient = std::move(decoded);
        recipientPlatform = platform;
        recipientText = certificateBase64;
    }
    // The clone is made while the lock is held; the caller can then use it unlocked while another
    // call replaces the kept one.
    return std::unique_ptr<Crypto::Certificate>(recipient->Clone());
}

SigningResult BrevantaLibXml::EncryptForCertificate(XmlRequest& request, const std::string& certificateBase64)
{
    SigningResult result;
    const std::unique_ptr<Crypto::Certificate> recipientCopy = decodedRecipient(certificateBase64);
    if (!recipientCopy) {
        result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound,
                                 static_cast<std::int16_t>(request.language));
        return result;
    }
    return encryptFor(request, recipientCopy.get());
}

SigningResult BrevantaLibXml::Decrypt(XmlRequest& request)
{
    SigningResult result = inWorker(XmlWorkerJob::Operation::Decrypt, request);
    // inWorker has moved the request back by now, so its file names and options can be read again.
    saveWhenAsked(result, request, decryptedFileFilter);
    // Decrypted bytes go back as Base64 text, a decrypted document as its text.
    if (!result.resultBase64.empty()) {
        result.result = std::move(result.resultBase64);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        result.resultBase64.clear();
    }
    return result;
}
