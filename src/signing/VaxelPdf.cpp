/*
 * Reads PDF documents with PoDoFo and verifies their signatures. Both LoadPdf and VerifyPdf get
 * the bytes into memory, pass them through the inflation check and only then parse them. LoadPdf
 * stops after reading every object, while VerifyPdf has LoadSignatures collect the signature
 * widgets and then checks each distinct signature once, adding one record per signature and one
 * entry per widget. Failures end up in the error fields of the result, where the first failing
 * signature sets the overall error.
 */
#include "signing/VaxelPdf.h"

#include <podofo/podofo.h>

#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include "base/LogFormat.h"
#include "crypto/CMSignatureBotan.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/CryptoException.h"
#include "platform/memory/HugePageArena.h"
#include "signing/Base64.h"
#include "signing/CertificateInfo.h"
#include "signing/CertificateListing.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/PdfVerification.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/SignatureInfo.h"
#include "signing/SigningResult.h"
#include "signing/pdf/AppearanceImageExtraction.h"
#include "signing/pdf/DocumentScan.h"
#include "signing/pdf/InflationBound.h"
#include "signing/pdf/MemoryInputDevice.h"
#include "signing/pdf/PdfSignature.h"

using namespace PoDoFo;

namespace {

// Per-signature codes beside the certificate's own status codes.
constexpr int noContentHashCode = -54;
constexpr int noSignerCertificateCode = -110;

const char* const xrefGapWarning =
    "WARNING : pdf has missing xref entries. Signatures might show as invalid in Acrobat\n";

// The whole file, read into `memory`; false with the reason when it cannot be read (missing,
// not a regular file, larger than the local input limit, no access, empty). The bytes parsed
// are those of the file that passed these checks, read from the descriptor that was checked.
// Large documents land in huge pages: filling fresh small pages costs a fault for every 4 KiB,
// more than reading the bytes themselves.
bool readWholeFile(const std::string& path, Platform::Memory::HugePageArena& memory, const char*& data,
                   std::size_t& size, std::string& reason)
{
    LocalInputFile file(path);
    if (!file.isOpen()) {
        reason = file.errorText();
        return false;
    }
    const std::int64_t length = file.size();
    // An empty file gets no buffer and so takes the failure branch below, where the length decides
    // between the two reasons.
    char* buffer = length > 0 ? static_cast<char*>(memory.allocate(std::size_t(length))) : nullptr;
    if (buffer == nullptr || !file.readAll(buffer)) {
        reason = length > 0 ? path + ": the file could not be read" : path + " is empty";
        return false;
    }
    data = buffer;
    size = std::size_t(length);
    return true;
}

bool isName(const PdfObject* value, const char* name)
{
    // A missing key arrives here as null and counts as a mismatch, so callers can pass the result
    // of a lookup directly.
    return value != nullptr && value->IsName() && value->GetName() == PdfName(name);
}

bool isAcceptedSignature(const PDF::Signature& signature)
{
    return signature.filter() == "Adobe.PPKLite" &&
           (signature.subFilter() == "adbe.pkcs7.detached" || signature.subFilter() == "ETSI.CAdES.detached");
}

}  // namespace

void VaxelPdf::LoadSignatures(SigningResult& out, PdfMemDocument& document, std::vector<SignatureField>& fields,
                              Crypto::Platform* platform, const SignContext& context, const std::string& fieldName)
{
    // Success is assumed until PoDoFo raises an error. A document without signature fields also
    // leaves here with success and an empty list, which VerifyPdf turns into an error.
    out.error = ResultCode::Success;
    try {
        // Each signature dictionary is read once, whatever number of widgets name it as their
        // /V (the object stands for its reference: the document holds one per number); null
        // for one that is not accepted.
        std::map<const PdfObject*, std::shared_ptr<PDF::Signature>> loaded;
        std::unique_ptr<PDF::AppearanceImageExtraction> appearances;
        if (context.hasOption(VAXEL_PDF_GET_IMAGES))
            appearances = std::make_unique<PDF::AppearanceImageExtraction>(document.GetObjects());

        // A copy of the object pointers, so the loop does not depend on the document's own list
        // while keys are resolved and signatures loaded.
        const std::vector<PdfObject*> objects(document.GetObjects().begin(), document.GetObjects().end());
        for (const PdfObject* object : objects) {
            if (object == nullptr || !object->IsDictionary())
                continue;
            if (!isName(object->GetIndirectKey(PdfName::KeyType), "Annot") ||
                !isName(object->GetIndirectKey(PdfName::KeySubtype), "Widget"))
                continue;
            // Name and field type are taken from the widget's own dictionary; a widget lacking
            // either is passed over.
            const PdfObject* title = object->GetIndirectKey(PdfName("T"));
            if (title == nullptr)
                continue;
            const std::string name = title->GetString().GetStringUtf8();
            // An empty fieldName selects all signature fields, any other value only the widgets
            // with exactly that name.
            if (!fieldName.empty() && name != fieldName)
                continue;
            if (!isName(object->GetIndirectKey(PdfName("FT")), "Sig"))
                continue;
            // A field without /V has not been signed and is skipped. The separate test tells it
            // from a /V that is present but does not lead to a dictionary, which counts as a
            // damaged document and ends the listing with an error.
            if (!object->GetDictionary().HasKey(PdfName("V")))
                continue;
            const PdfObject* value = object->GetIndirectKey(PdfName("V"));
            if (value == nullptr || !value->IsDictionary())
                PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "signature value is not a dictionary");
            if (!isName(value->GetIndirectKey(PdfName::KeyType), "Sig"))
                continue;

            auto known = loaded.find(value);
            if (known == loaded.end()) {
                auto signature = std::make_shared<PDF::Signature>(platform);
                // A failed load is only logged. Whether the signature is kept depends on its
                // filter names alone, so a damaged one of an accepted kind remains in the list and
                // can be reported as invalid.
                if (!signature->Load(value))
                    logDebugFormat("Error loading CMS!");
                if (!isAcceptedSignature(*signature))
                    signature.reset();
                // A refused dictionary is stored as null, so further widgets that name it are
                // skipped without loading it again.
                known = loaded.emplace(value, std::move(signature)).first;
            }
            if (!known->second)
                continue;
            SignatureField field{name, known->second, nullptr};
            // The image is taken per widget, not per signature, since widgets sharing one
            // signature can each have their own appearance.
            if (appearances)
                field.image = appearances->extractSignatureImage(object);
            fields.push_back(std::move(field));
        }
    } catch (const PdfError& e) {
        logDebugFormat("PoDoFo error : %s", e.what());
        out.error = ResultCode::Error;
        out.errorMessage = e.what();
        // Fields found before the error are dropped, so a caller does not verify part of a
        // document as if it were the whole.
        fields.clear();
    }
}

// Tests whether a file can be read completely as a PDF. The parsed document is discarded at the
// end, and only the error fields of out tell the outcome.
void VaxelPdf::LoadPdf(SigningResult& out, const std::string& path)
{
    // Turns off PoDoFo's own debug output; the switch is static and so applies to the whole
    // process.
    PdfError::EnableDebug(false);
    out = SigningResult();
    try {
        // Declared before the document, so it is destroyed after it: the document reads objects
        // from this memory on demand.
        Platform::Memory::HugePageArena fileMemory;
        const char* data = nullptr;
        std::size_t size = 0;
        std::string reason;
        if (!readWholeFile(path, fileMemory, data, size, reason)) {
            out.setError(ResultCode::Error, reason);
            return;
        }
        // Works on the raw bytes and must come before the parser, which is what unpacks the
        // compressed streams. An empty text means that the document may be parsed.
        const std::string inflation = PDF::checkInflation(data, size);
        if (!inflation.empty()) {
            out.setError(ResultCode::Error, inflation);
            return;
        }
        PdfMemDocument document;
        // The second argument loads the document for an incremental update; VerifyPdf passes false
        // because it only reads.
        document.LoadFromDevice(PdfRefCountedInputDevice(new PDF::MemoryInputDevice(data, size)), true);
        // The count is not used. The call makes the library go to the page tree, so a broken one
        // raises its error here.
        document.GetPageCount();
        // The library reads objects when they are first used; signing writes every one of them.
        for (PdfObject* object : document.GetObjects()) {
            // The results of these calls are dropped too: they force the delayed loading, so a
            // damaged object or stream is reported now and not in the middle of signing.
            object->GetDataType();
            if (object->HasStream())
                object->GetStream();
        }
    } catch (const PdfError& e) {
        out.setError(ResultCode::Error, e.what());
    } catch (const std::bad_alloc& e) {
        // The document needs more than the process may hold; its caller names the limit.
        out.setError(ResultCode::Error, e.what());
    }
}

void VaxelPdf::VerifyPdf(SigningResult& out, SignContext& context, const std::string& content)
{
    PdfVerification found;
    VerifyPdf(found, context, content);
    // The largest values for both bounds leave the listing practically unlimited, so callers of
    // this overload get the signatures in one plain result.
    out = found.listing(std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max());
}

void VaxelPdf::VerifyPdf(PdfVerification& verification, SignContext& context, const std::string& content)
{
    PdfError::EnableDebug(false);
    verification = PdfVerification();
    // An alias into the caller's object: whatever is written before an early return or an
    // exception stays visible there.
    SigningResult& out = verification.outcome;
    const bool crl = context.hasOption(VAXEL_OPTION_CHECK_CRL);
    // Validity time and chain are checked unless an option turns them off, while the revocation
    // check and the returned certificate have to be asked for.
    const bool time = !context.hasOption(VAXEL_OPTION_DONT_CERT_TIME);
    const bool chain = !context.hasOption(VAXEL_OPTION_DONT_CERT_CHAIN);
    const bool issuerOrder = context.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    const bool withCertificate = context.hasOption(VAXEL_OPTION_RETURN_CERT);

    std::vector<SignatureField> fields;
    try {
        logDebugFormat("Opening PDF document");
        // The document is read once; parsing, the revisions and the signed ranges all work on
        // these bytes, which outlive the document (it reads objects from them on demand).
        std::string decoded;
        Platform::Memory::HugePageArena fileMemory;
        const char* data = nullptr;
        std::size_t size = 0;
        // Content passed in by the caller takes precedence, and context.localFile is read only
        // when there is none. The Base64 text is decoded in a copy, since the parameter is
        // constant.
        if (!content.empty()) {
            decoded = content;
            base64DecodeInPlace(decoded);
            data = decoded.data();
            size = decoded.size();
        } else {
            std::string reason;
            if (!readWholeFile(context.localFile, fileMemory, data, size, reason)) {
                logDebugFormat("PDF verification refused: %s", reason.c_str());
                out.setError(ResultCode::Error, reason);
                return;
            }
        }
        const std::string inflation = PDF::checkInflation(data, size);
        if (!inflation.empty()) {
            logDebugFormat("PDF verification refused: %s", inflation.c_str());
            out.setError(ResultCode::Error, inflation);
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        PdfMemDocument document;
        document.LoadFromDevice(PdfRefCountedInputDevice(new PDF::MemoryInputDevice(data, size)), false);
        // The ends of the revisions are found in the raw bytes, because the parsed document shows
        // only the state after the last update.
        const std::vector<std::int64_t> revisionEnds = PDF::revisionEnds(bytes, std::int64_t(size));

        logDebugFormat("GetObjects");
        // Gaps in the cross-reference table are logged and do not affect the result.
        if (PDF::countXrefGaps(document) > 0)
            logDebugFormat("%s", xrefGapWarning);

        LoadSignatures(out, document, fields, context.platform, context, context.fieldName);
        if (out.error == ResultCode::Success) {
            const int revisions = int(revisionEnds.size());
            // What a signature dictionary's check found: every field that names it reports the
            // same, and its range is hashed and its signer checked only once.
            struct Verdict {
                int code;
                bool signer;
                std::size_t record;  // its description in out.signatures
            };
            // Keyed by the address of the signature object. This works because LoadSignatures
            // gives all widgets of one dictionary the same object.
            std::map<const PDF::Signature*, Verdict> verdicts;
            std::map<const std::string*, std::int64_t> images;
            for (const SignatureField& field : fields) {
                PDF::Signature* signature = field.signature.get();
                auto verdict = verdicts.find(signature);
                if (verdict == verdicts.end()) {
                    int code = ResultCode::Success;
                    const int verified = signature->VerifyBuffer(bytes, std::int64_t(size));
                    // Later updates stay visible: the revision is the one the signed bytes end with.
                    signature->setRevision(PDF::revisionOf(revisionEnds, signature->rangeEnd()));
                    logDebugFormat("Signature %s covers revision %d of %d%s", field.name.c_str(), signature->revision(),
                                   revisions,
                                   signature->revision() < revisions ? ": the document was changed after it" : "");

                    // Four positions, where X means not checked: 0 validity time, 1 chain, 2 the
                    // signature itself, 3 revocation. With the default options, a valid signature
                    // whose certificate status begins with "11" yields "111X".
                    std::string status = "XXXX";
                    if (verified != PDF::Signature::Valid) {
                        status[2] = '0';
                        code = verified == PDF::Signature::NoContentHash ? noContentHashCode
                                                                         : ResultCode::SignatureInvalid;
                    } else if (signature->cms() && signature->cms()->GetHashType() == Crypto::HashMD5) {
                        // MD5 collisions are cheap to make: such a signature proves nothing.
                        logDebugFormat("Signature %s uses the MD5 digest, refused", field.name.c_str());
                        status[2] = '0';
                        code = ResultCode::WeakDigest;
                    } else {
                        status[2] = '1';
                    }

                    // The signer is looked at even when the signature has already failed, so that
                    // the record can still describe the certificate.
                    Crypto::Certificate* signer = signature->cms() ? signature->cms()->GetSignerCertificate() : nullptr;
                    CertificateInfo certificate;
                    if (signer != nullptr) {
                        // Has to run before the certificate is described and its status read, as
                        // both report what this check found. The signing time is passed along for
                        // the time-dependent checks.
                        signer->Check(crl, time, chain, signature->signingTime());
                        fillCertificateInfo(signer, &certificate, issuerOrder, withCertificate);
                        if (time)
                            status[0] = certificate.status[0];
                        if (chain)
                            status[1] = certificate.status[1];
                        if (crl)
                            status[3] = certificate.status[3];
                        // A failure of the signature itself takes precedence; the certificate's
                        // status counts only when the signature held.
                        if (code == ResultCode::Success)
                            code = signer->GetStatus();
                    } else {
                        // Without a signer there is no certificate status to copy, so positions 0,
                        // 1 and 3 of the signature's status stay X.
                        certificate.status = "XXXX";
                        // A dictionary without a usable range or CMS is simply invalid.
                        code = signature->isWellFormed() ? noSignerCertificateCode : ResultCode::SignatureInvalid;
                    }
                    // The name is left empty because several widgets may refer to this record;
                    // each widget entry carries its own name.
                    SignatureInfo record =
                        SignatureInfo::fromPdfSignature(std::string(), signature, code, status, certificate);
                    record.revisions = revisions;
                    out.signatures.push_back(std::move(record));
                    verdict =
                        verdicts.emplace(signature, Verdict{code, signer != nullptr, out.signatures.size() - 1}).first;
                }
                const Verdict& found = verdict->second;

                PdfVerification::Widget widget;
                widget.name = field.name;
                widget.signature = found.record;
                // Biometric data is looked up by field name in the document's information entries:
                // for the field "Sig1" the key is "biometricData__Sig1". It is read only when the
                // signature has a signer certificate.
                if (found.signer && context.hasOption(VAXEL_PDF_GET_BIOMETRY))
                    widget.biometricData = PDF::readInfoEntry("biometricData__" + field.name, document);
                if (field.image) {
                    // Stores an image shared by several widgets once. The first image gets index 0
                    // and is appended; a second widget holding the same object finds that 0, and
                    // emplace reports that nothing was inserted. The index is taken before the
                    // append, so it equals the position of the new image.
                    const auto image = images.emplace(field.image.get(), std::int64_t(verification.images.size()));
                    if (image.second)
                        verification.images.push_back(*field.image);
                    widget.image = image.first->second;
                }
                verification.addWidget(std::move(widget));

                // The first failing signature sets the operation's error; each keeps its own code.
                if (out.error == ResultCode::Success && found.code != ResultCode::Success)
                    out.setError(ResultCode::SignatureInvalid, found.code == ResultCode::WeakDigest
                                                                   ? ResultText::WeakDigest
                                                                   : ResultText::SignatureInvalid);
            }
        }
        // A load that failed arrives here as well, since LoadSignatures clears the fields after a
        // PoDoFo error; the reason is then found in the log.
        if (fields.empty())
            out.setError(ResultCode::SignatureFieldNotLoaded, ResultText::SignatureFieldNotLoaded);
    } catch (const PdfError& e) {
        logDebugFormat("PoDoFo error : %s", e.what());
        // Signatures and widgets added before the exception stay in the result, so a caller has to
        // look at the error before relying on the list.
        out.error = ResultCode::Error;
        out.errorMessage = e.what();
    } catch (const Crypto::Exception& e) {
        logDebugFormat("Crypto Exception %d - %s", e.code, e.text.c_str());
        // Only the code goes into the result; the text of the exception is written to the log
        // alone.
        out.error = static_cast<std::int16_t>(e.code);
    } catch (const std::exception& e) {
        // Takes the remaining standard exceptions, among them the std::bad_alloc of a document
        // that needs too much memory.
        logDebugFormat("PDF verification failed: %s", e.what());
        out.error = ResultCode::Error;
        out.errorMessage = e.what();
    }
}
