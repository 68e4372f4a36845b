// The XML signing, verification and time-stamp entry points of the signing library.
#include "xmlsig/BrevantaLibXml.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "crypto/PlatformRegistry.h"
#include "platform/memory/Allocator.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/ResultSaving.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/TrustLists.h"
#include "signing/XmlDocumentWorker.h"
#include "signing/XmlRequest.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlTimeStampAnswer.h"

namespace {

constexpr const char* signedFileFilter = "*.xml";

// Empty node paths are dropped; none left means the document element.
void normaliseNodePaths(XmlRequest& request)
{
    std::vector<std::string> kept;
    for (const std::string& path : request.xmlNodePaths)
        if (!path.empty())
            kept.push_back(path);
    request.xmlNodePaths = kept.empty() ? std::vector<std::string>{"X;"} : kept;
}

// Saves the signed document to name (or the save dialog's choice); result stays only with
// option 44. A failed save replaces the code and keeps the engine's message.
// The file a signed document can be written to as it is made: a named file, no dialog to
// choose one and no bytes to return; empty otherwise.
std::string streamedOutput(const std::vector<std::string>& saveFileNames, std::size_t index, const ApiRequest& request)
{
    if (index >= saveFileNames.size() || request.hasOption(VAXEL_OPTION_SAVE_DIALOG) ||
        request.hasOption(VAXEL_OPTION_RETURN_BYTES))
        return {};
    return saveFileNames[index];
}

// Saves a signed document unless signing already wrote it to its file.
void saveSigned(SigningResult& result, std::string& name, const ApiRequest& request)
{
    if (!result.filename.empty())
        return;
    result.error = static_cast<std::int16_t>(saveResultData(result, name, signedFileFilter, request));
    if (result.error == ResultCode::Success && !request.hasOption(VAXEL_OPTION_RETURN_BYTES))
        result.result.clear();
}

// Runs a verification and turns any exception it lets through into error 0 with its text,
// so that the request is always answered.
template <typename Operation>
SigningResult answered(Operation operation)
{
    try {
        return operation();
    } catch (...) {
        SigningResult result;
        ExceptionCodes codes;
        codes.otherText = true;
        codes.unknownText = "Unknown exception";
        setErrorFromException(result, "XML entry point", codes);
        return result;
    }
}

// The entry of index i of a per-input list, or an empty list.
std::vector<std::string> entryOf(const std::vector<std::string>& list, std::size_t i)
{
    return list.empty() ? std::vector<std::string>() : std::vector<std::string>{list[i]};
}

// The XML process reads a referenced file through its parent, which asks this what the
// deployment lets a verification read: what the settings list (which the process read when it
// started, and which a program that has not started the library has not loaded) and what was
// added since.
bool referenceAllowed(const std::string& uri)
{
    std::vector<std::string> sources = allowedReferenceSources();
    for (const QString& source : Setting::read(Setting::allowedReferenceSources))
        sources.push_back(source.toStdString());
    return ReferenceSources(std::move(sources)).allows(uri);
}

}  // namespace

BrevantaLibXml& BrevantaLibXml::instance()
{
    BrevantaLib::instance();
    static BrevantaLibXml xml;
    return xml;
}

SigningResult BrevantaLibXml::SignXML(XmlRequest& request)
{
    normaliseNodePaths(request);
    SigningResult result;
    const auto language = static_cast<std::int16_t>(request.language);
    Crypto::Certificate* signer = nullptr;
    Crypto::CertStore* store = nullptr;
    if (request.hmacPassword.empty()) {
        if (request.certificates.empty()) {
            result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen, language);
            return result;
        }
        signer = BrevantaLib::FindCertificate(request.certificates.front(), Crypto::StorePersonal,
                                              request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE), store);
        if (!signer) {
            result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound, language);
            return result;
        }
    }
    const std::unique_ptr<Crypto::CertStore> storeOwner(store);
    XmlContext context(request);
    context.outputPath = streamedOutput(request.saveFileNames, 0, request);
    result = context.signXades(signer);
    if (result.error == ResultCode::Success &&
        (!request.saveFileNames.empty() || request.hasOption(VAXEL_OPTION_SAVE_DIALOG))) {
        if (request.saveFileNames.empty())
            request.saveFileNames.emplace_back();
        saveSigned(result, request.saveFileNames.front(), request);
    }
    return result;
}

std::vector<SigningResult> BrevantaLibXml::BatchSignXML(XmlRequest& request)
{
    const auto language = static_cast<std::int16_t>(request.language);
    if (request.certificates.empty()) {
        SigningResult result;
        result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen, language);
        return {result};
    }
    Crypto::CertStore* store = nullptr;
    Crypto::Certificate* signer = BrevantaLib::FindCertificate(request.certificates.front(), Crypto::StorePersonal,
                                                               request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE), store);
    const std::unique_ptr<Crypto::CertStore> storeOwner(store);
    if (!signer) {
        SigningResult result;
        result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound, language);
        return {result};
    }
    const bool bytes = request.contentType == ApiRequest::Bytes;
    const std::size_t count = bytes ? request.bytes.size() : request.files.size();
    for (const auto* list :
         {&request.references, &request.URIId, &request.sigId, &request.xmlNodePaths, &request.sigPlacementPaths}) {
        if (!list->empty() && list->size() != count) {
            // Set directly: these request errors are not logged.
            SigningResult result;
            result.error = ResultCode::BatchRejected;
            result.errorMessage = ResultText::BatchXmlSizes;
            return {result};
        }
    }
    if (count == 0) {
        SigningResult result;
        result.error = ResultCode::BatchRejected;
        result.errorMessage = ResultText::BatchEmpty;
        return {result};
    }

    std::vector<SigningResult> results;
    for (std::size_t i = 0; i < count; ++i) {
        XmlRequest document;
        document.CAs = request.CAs;
        document.certificates = request.certificates;
        document.hmacPassword = request.hmacPassword;
        document.IdAttributeName = request.IdAttributeName;
        document.language = request.language;
        document.options = request.options;
        document.contentType = request.contentType;
        (bytes ? document.bytes : document.files) = {bytes ? request.bytes[i] : request.files[i]};
        document.references = entryOf(request.references, i);
        document.sigId = entryOf(request.sigId, i);
        document.URIId = entryOf(request.URIId, i);
        document.xmlNodePaths = entryOf(request.xmlNodePaths, i);
        document.sigPlacementPaths = entryOf(request.sigPlacementPaths, i);
        XmlContext context(document);
        context.outputPath = streamedOutput(request.saveFileNames, i, request);
        results.push_back(context.signXades(signer));
        SigningResult& result = results.back();
        if (result.error == ResultCode::Success &&
            (i < request.saveFileNames.size() || request.hasOption(VAXEL_OPTION_SAVE_DIALOG))) {
            while (request.saveFileNames.size() <= i)
                request.saveFileNames.emplace_back();
            saveSigned(result, request.saveFileNames[i], request);
        }
    }
    return results;
}

SigningResult BrevantaLibXml::VerifyXML(XmlRequest& request)
{
    return inWorker(XmlWorkerJob::Operation::VerifyXML, request);
}

SigningResult BrevantaLibXml::VerifyXMLSignatures(XmlRequest& request)
{
    return inWorker(XmlWorkerJob::Operation::VerifyXMLSignatures, request);
}

SigningResult BrevantaLibXml::Timestamp(TimestampRequest& request)
{
    std::vector<Crypto::Certificate*> certificates;
    Crypto::CertStore* store = nullptr;
    if (!request.certificates.empty()) {
        Crypto::Certificate* found =
            BrevantaLib::FindCertificate(request.certificates.front(), Crypto::StoreTrustedRootsAlt,
                                         request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE), store);
        if (!found) {
            SigningResult result;
            result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen,
                                     static_cast<std::int16_t>(request.language));
            return result;
        }
        certificates.push_back(found);
    }
    const std::unique_ptr<Crypto::CertStore> storeOwner(store);
    XmlContext context(request);
    const bool rfc3161 = request.hasOption(VAXEL_OPTION_RFC3161_TIMESTAMP);
    if (request.hasOption(VAXEL_OPTION_XADES_TIMESTAMP))
        return context.TimestampXADES(request, Crypto::defaultPlatform(), rfc3161);
    return context.timestampX(request, certificates, rfc3161);
}

SigningResult BrevantaLibXml::VerifyTimestamp(TimestampRequest& request)
{
    XmlWorkerJob job;
    job.operation = XmlWorkerJob::Operation::VerifyTimestamp;
    job.timestamp = std::move(request);
    XmlDocumentWorker::setReferenceCheck(referenceAllowed);
    SigningResult result = XmlDocumentWorker::instance().run(job);
    request = std::move(job.timestamp);
    return result;
}

SigningResult BrevantaLibXml::inWorker(XmlWorkerJob::Operation operation, XmlRequest& request)
{
    XmlWorkerJob job;
    job.operation = operation;
    job.xml = std::move(request);
    XmlDocumentWorker::setReferenceCheck(referenceAllowed);
    SigningResult result = XmlDocumentWorker::instance().run(job);
    request = std::move(job.xml);
    return result;
}

SigningResult BrevantaLibXml::workHere(XmlWorkerJob& job, XmlWorkerTimeStamp& stamp)
{
    // The signature library copies a document's large texts into buffers of their size many times
    // over; given back to the system at each free, every copy faults all its pages in again. The
    // process keeps freed blocks while it works on a document, and gives them back once it is done.
    static const bool reused = Platform::Memory::keepFreedMemoryForReuse();
    static_cast<void>(reused);
    switch (job.operation) {
        case XmlWorkerJob::Operation::VerifyXML:
            return answered([&] {
                XmlContext context(job.xml);
                return context.verifyX(Crypto::defaultPlatform());
            });
        case XmlWorkerJob::Operation::VerifyXMLSignatures:
            return answered([&] {
                XmlContext context(job.xml);
                return context.verifySignaturesX(Crypto::defaultPlatform());
            });
        case XmlWorkerJob::Operation::Decrypt: {
            XmlContext context(job.xml);
            return context.decryptX();
        }
        case XmlWorkerJob::Operation::ReadTimeStampAnswer:
            return XmlTimeStampAnswer::readHere(
                job.timestamp.bytes.empty() ? std::string() : job.timestamp.bytes.front(), stamp);
        case XmlWorkerJob::Operation::VerifyTimestamp:
            break;
    }
    TimestampRequest& request = job.timestamp;
    if (!request.TSPFile.empty()) {
        XmlContext context(request);
        return context.verifyTimestampX(request, Crypto::defaultPlatform());
    }
    XmlRequest plain;
    plain.contentType = request.contentType;
    plain.bytes = request.bytes;
    plain.files = request.files;
    plain.options = request.options;
    return answered([&] {
        XmlContext context(plain);
        return context.verifyX(Crypto::defaultPlatform());
    });
}

std::string BrevantaLibXml::SignText(const std::string& text, int hashType, Crypto::Certificate* certificate)
{
    if (!certificate || !certificate->getPlatform())
        return {};
    std::unique_ptr<Crypto::Hash> hash(certificate->getPlatform()->CreateHash(hashType));
    if (!hash)
        return {};
    hash->Update(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    const std::vector<unsigned char> signature = certificate->SignHash(hash.get());
    return signature.empty() ? std::string() : base64Encode(signature);
}
