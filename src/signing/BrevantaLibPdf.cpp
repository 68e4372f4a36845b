// The PDF entry points of the signing library.
#include <memory>

#include "base/LogFormat.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "signing/BrevantaLib.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/SigningResult.h"
#include "signing/TempFiles.h"
#include "signing/VaxelPdf.h"

namespace {

// This filter, like the two messages below, is shared by the single and the batch entry points, so
// both answer the same failure with the same text.
const char* const pdfFilter = "*.pdf";
const char* const hashesNeedBytes = "Signing by precalculated hash takes the hashes as bytes, not files.";
const char* const notSaved = "The signed document could not be saved.";

// The request's settings for one document.
void copyRequest(const PdfRequest& request, SignContext& context, std::size_t index)
{
    // These five settings are the same for every document of a request; only the field name below
    // depends on index.
    context.options = request.options;
    context.contact = request.contact;
    context.location = request.location;
    context.reason = request.reason;
    // A missing entry gives an empty name instead of reading past the end. The assignment is made
    // even then, because BatchSignPDF reuses one context and the previous document's field name
    // would otherwise remain in it.
    context.fieldName = index < request.sigId.size() ? request.sigId[index] : std::string();
    context.tsaServer = request.TSAServer;
}

// The two failures are kept apart for BatchSignPDF, which stops at SaveFailed but goes on to the
// next document after ReturnFailed. SignPDF treats both alike.
enum class Delivery { Done, SaveFailed, ReturnFailed };

// The save step (a save name for the document, or option 45) and the return step (no save
// names, or option 44) of one signed document.
Delivery deliver(SignContext& context, PdfRequest& request, std::size_t index, SigningResult& result)
{
    // Called only after a successful signature, since result.error is overwritten here. A request
    // with no save names and without option 45 skips this block and gets its bytes from the next
    // one.
    if (index < request.saveFileNames.size() || request.hasOption(VAXEL_OPTION_SAVE_DIALOG)) {
        // With the save dialog the list may be too short for index, so it is filled up with empty
        // names. For index 0 and an empty list it grows to one entry, which also makes the
        // emptiness test further down false: after a dialog, bytes are returned only with option
        // 44.
        while (request.saveFileNames.size() <= index)
            request.saveFileNames.emplace_back();
        // A reference into the request, copied to result.filename after the save and before the
        // error test, so a failed save reports its name too.
        std::string& name = request.saveFileNames[index];
        result.error = static_cast<std::int16_t>(savePdfResult(context, name, pdfFilter, request));
        result.filename = name;
        if (result.error != ResultCode::Success) {
            result.errorMessage = notSaved;
            return Delivery::SaveFailed;
        }
    }
    // Both steps can run for one document: with a save name and option 44 it is saved first and
    // then returned. A failed save has already left the function, so no bytes are returned for it.
    if (request.saveFileNames.empty() || request.hasOption(VAXEL_OPTION_RETURN_BYTES)) {
        result.error = static_cast<std::int16_t>(context.ReturnBytes(result));
        if (result.error != ResultCode::Success) {
            result.errorMessage = notSaved;
            return Delivery::ReturnFailed;
        }
    }
    return Delivery::Done;
}

}  // namespace

// Finds the signer, fills one SignContext and lets VaxelPdf write its outcome into the result;
// every failure returns that result early with its error set. The hash branch ends before visuals
// and delivery, so it neither saves a file nor returns a document.
SigningResult BrevantaLib::SignPDF(PdfRequest& request)
{
    SigningResult result;
    logDebugFormat("BrevantaLib::SignPDF start");
    // Must come before the search, which takes front() of this list; on an empty vector that is
    // undefined.
    if (request.certificates.empty()) {
        result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen,
                                 std::int16_t(request.language));
        return result;
    }
    const bool issuerOrder = request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    logDebugFormat("BrevantaLib::SignPDF getCert");
    Crypto::CertStore* found = nullptr;
    Crypto::Certificate* certificate = FindCertificate(request.certificates.front(), 0, issuerOrder, found);
    // The store owns the certificate: it goes after the context that uses it.
    std::unique_ptr<Crypto::CertStore> store(found);
    // The store is null as well in this case, so the unique_ptr above has nothing to delete.
    if (certificate == nullptr) {
        result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound,
                                 std::int16_t(request.language));
        return result;
    }

    logDebugFormat("BrevantaLib::SignPDF ctx");
    // The context is made for the platform the certificate was found on, which need not be the
    // default one.
    SignContext context(certificate->getPlatform());
    context.signer = certificate;
    copyRequest(request, context, 0);
    VaxelPdf pdf;

    if (request.hasOption(VAXEL_OPTION_ONLY_HASH_VALUES)) {
        logDebugFormat("BrevantaLib::SignPDF sign hash");
        if (request.bytes.empty()) {
            // The text depends on what the caller announced: bytes that did not arrive, or files,
            // which this mode does not take. The content type plays no other part in this branch;
            // a hash in bytes is used whatever it says.
            result.setError(ResultCode::Failed,
                            request.contentType == ApiRequest::Bytes ? ResultText::NoBytesReceived : hashesNeedBytes);
            return result;
        }
        context.SetPrecalculatedHash(request.bytes.front());
        pdf.SignByHash(result, context);
        return result;
    }

    // Must precede Sign, which gets the appearance only through the context. Just the first visual
    // counts here, as with the other per-document lists.
    if (!request.visuals.empty()) {
        logDebugFormat("BrevantaLib::SignPDF AdoptVisualRep");
        context.AdoptVisualRepresentation(request.visuals.front(), certificate, issuerOrder,
                                          request.hasOption(VAXEL_OPTION_HASH_REMOVE_SPACES));
    }
    logDebugFormat("BrevantaLib::SignPDF sign content");
    if (request.contentType == ApiRequest::Files) {
        if (request.files.empty()) {
            logDebugFormat("BrevantaLib::SignPDF ERROR : files content specified, but contains no files.");
            result.setError(ResultCode::NoInputReceived, ResultText::NoFilesReceived);
            return result;
        }
        logDebugFormat("BrevantaLib::SignPDF set file");
        context.SetFile(request.files.front());
        logDebugFormat("BrevantaLib::SignPDF SignPdf");
        // The empty last argument goes with SetFile: the document comes from the context. In the
        // other branch the argument is the document itself.
        pdf.Sign(result, context, std::string());
    } else {
        if (request.bytes.empty()) {
            logDebugFormat("BrevantaLib::SignPDF ERROR : bytes content specified, but contains no bytes.");
            result.setError(ResultCode::NoInputReceived, ResultText::NoBytesReceived);
            return result;
        }
        logDebugFormat("BrevantaLib::SignPDF SignPdf");
        pdf.Sign(result, context, request.bytes.front());
    }
    // A failed signature must not reach deliver, which would replace its error with the outcome of
    // the save.
    if (result.error != ResultCode::Success)
        return result;

    logDebugFormat("BrevantaLib::SignPDF save result");
    if (deliver(context, request, 0, result) != Delivery::Done)
        return result;
    logDebugFormat("BrevantaLib::SignPDF end");
    deleteTempFiles();
    return result;
}

// Follows the steps of SignPDF, but with one certificate search, one context and one VaxelPdf for
// the whole batch. Rejections before the loop return a single result; inside the loop a document's
// failure is recorded in its own result and, unless it is a failed save, the next document
// follows.
std::vector<SigningResult> BrevantaLib::BatchSignPDF(PdfRequest& request)
{
    // Starts with one result so that each rejection below can write to front(); it is cleared
    // before the first document is signed.
    std::vector<SigningResult> results(1);
    if (request.certificates.empty()) {
        results.front().setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen,
                                          std::int16_t(request.language));
        return results;
    }
    const bool issuerOrder = request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    Crypto::CertStore* found = nullptr;
    Crypto::Certificate* certificate = FindCertificate(request.certificates.front(), 0, issuerOrder, found);
    std::unique_ptr<Crypto::CertStore> store(found);
    if (certificate == nullptr) {
        results.front().setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound,
                                          std::int16_t(request.language));
        return results;
    }
    SignContext context(certificate->getPlatform());
    context.signer = certificate;

    // The number of documents, counted in the list that contentType selects; any other list of
    // input is ignored.
    const std::size_t n = request.contentType == ApiRequest::Bytes ? request.bytes.size() : request.files.size();
    // An optional list is either absent or has one entry per document. With three documents, sizes
    // 0 and 3 pass and 1 or 2 reject the batch. The loop relies on this when it indexes visuals
    // with i.
    const auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    if (!fits(request.sigId.size()) || !fits(request.visuals.size()) || !fits(request.saveFileNames.size())) {
        results.front().setError(ResultCode::BatchRejected, ResultText::BatchPdfSizes);
        return results;
    }
    // Tested after the sizes, so an empty batch that still carries, say, one save name is answered
    // with the size error and not with this one.
    if (n == 0) {
        results.front().setError(ResultCode::BatchRejected, ResultText::BatchEmpty);
        return results;
    }

    results.clear();
    VaxelPdf pdf;
    for (std::size_t i = 0; i < n; ++i) {
        // Renews the settings for this document, above all the field name, in the context shared
        // by the batch.
        copyRequest(request, context, i);
        SigningResult result;
        if (request.hasOption(VAXEL_OPTION_ONLY_HASH_VALUES)) {
            // The content type is the same for all documents, so this can only happen in the first
            // round, before anything was signed; the caller gets exactly one result.
            if (request.contentType != ApiRequest::Bytes) {
                results.assign(1, SigningResult());
                results.front().setError(ResultCode::Failed, hashesNeedBytes);
                return results;
            }
            // The index is valid because n was taken from bytes, the content type having just been
            // checked.
            context.SetPrecalculatedHash(request.bytes[i]);
            pdf.SignByHash(result, context);
            results.push_back(result);
            continue;
        }
        if (!request.visuals.empty())
            context.AdoptVisualRepresentation(request.visuals[i], certificate, issuerOrder,
                                              request.hasOption(VAXEL_OPTION_HASH_REMOVE_SPACES));
        if (request.contentType == ApiRequest::Files) {
            context.SetFile(request.files[i]);
            pdf.Sign(result, context, std::string());
        } else {
            pdf.Sign(result, context, request.bytes[i]);
        }
        // A document that cannot be saved (a cancelled dialog, an unwritable place) ends the
        // batch; the documents signed before it stay reported.
        if (result.error == ResultCode::Success && deliver(context, request, i, result) == Delivery::SaveFailed) {
            // The failed document is reported too: if the second of three cannot be saved, two
            // results come back and the third document is not signed.
            results.push_back(result);
            return results;
        }
        // Failed signatures and ReturnFailed also arrive here, so results[i] belongs to document
        // i.
        results.push_back(result);
    }
    deleteTempFiles();
    return results;
}

// Reduces the request to a job (options, field name, and a local path for files) and passes it to
// the worker by one of three routes: bytes, URL or local file. Input is checked first, so an empty
// list never reaches the worker.
SigningResult BrevantaLib::VerifyPDF(PdfRequest& request)
{
    PdfWorkerRequest job;
    job.options = request.options;
    if (!request.sigId.empty())
        job.fieldName = request.sigId.front();
    // Every content type other than Files is read as bytes.
    if (request.contentType != ApiRequest::Files) {
        if (request.bytes.empty()) {
            SigningResult result;
            // The message is left unset on purpose of the interface: callers tell missing input by
            // this code without a text.
            result.error = ResultCode::Failed;
            return result;
        }
        return PdfVerifierWorker::instance().verify(job, request.bytes.front());
    }
    if (request.files.empty()) {
        SigningResult result;
        result.error = ResultCode::Failed;
        return result;
    }
    // A URL is downloaded here, within the document's time, and handed over as a local file is.
    if (isUrl(request.files.front()))
        return PdfVerifierWorker::instance().verifyUrl(job, request.files.front());
    // This context does no verifying; it only resolves the file name to localFile. It lives until
    // verify has returned, and with it whatever it holds for that path.
    SignContext context(defaultPlatform());
    context.SetFile(request.files.front());
    job.localFile = context.localFile;
    // The empty bytes mean that the document is the one at job.localFile.
    return PdfVerifierWorker::instance().verify(job, std::string());
}

// Applies the same input rules as VerifyPDF but calls VaxelPdf directly, which fills result. There
// is no separate route for a URL: the first file goes to SetFile whatever its form.
SigningResult BrevantaLib::VerifyPDFInProcess(PdfRequest& request)
{
    SigningResult result;
    // Verifying has no signer certificate to take a platform from, hence the default one.
    SignContext context(defaultPlatform());
    context.options = request.options;
    if (!request.sigId.empty())
        context.fieldName = request.sigId.front();

    VaxelPdf pdf;
    if (request.contentType != ApiRequest::Files) {
        if (request.bytes.empty()) {
            result.error = ResultCode::Failed;
            return result;
        }
        pdf.VerifyPdf(result, context, request.bytes.front());
        return result;
    }
    if (request.files.empty()) {
        result.error = ResultCode::Failed;
        return result;
    }
    context.SetFile(request.files.front());
    pdf.VerifyPdf(result, context, std::string());
    return result;
}
