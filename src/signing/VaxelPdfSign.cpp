// Signing PDF documents with an incremental update.
#include <openssl/rand.h>
#include <podofo/podofo.h>

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/CMSignatureBotan.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoException.h"
#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "signing/Base64.h"
#include "signing/CertificateInfo.h"
#include "signing/CertificateListing.h"
#include "signing/FileSystem.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/RFC3161Client.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/SignatureInfo.h"
#include "signing/SigningResult.h"
#include "signing/TempFiles.h"
#include "signing/VaxelPdf.h"
#include "signing/pdf/DocumentScan.h"
#include "signing/pdf/InflationBound.h"
#include "signing/pdf/MemoryInputDevice.h"
#include "signing/pdf/PdfSignature.h"
#include "signing/pdf/Surface.h"
#include "signing/pdf/UpdateDevice.h"

using namespace PoDoFo;

namespace {

// Hash types by option, the highest option winning.
constexpr int hashSha1 = 1, hashSha256 = 4, hashSha384 = 5, hashSha512 = 6;
// Bytes added to the reserved space for an RFC 3161 token.
constexpr std::size_t timeStampAllowance = 10000;
// Bytes fed into the digest per call.
constexpr std::size_t feedBlock = 1 << 16;
// The largest local document signed: its offsets are 32-bit numbers.
constexpr std::size_t largestInputFile = std::size_t(INT32_MAX);
// The /ByteRange written before the offsets are known, wide enough for any of them.
const char byteRangePlaceholder[] = "[0 9999999999 9999999999 9999999999]";
// The CRL check has nothing to check against: the certificate names no distribution point.
constexpr int noDistributionPoint = -34;
constexpr int revocationFailed = -32;
constexpr int noSigner = -70;

const char* const xrefGapWarning =
    "WARNING : pdf has missing xref entries. Signatures might show as invalid in Acrobat\n";

int hashTypeOf(const SignContext& context)
{
    if (context.hasOption(VAXEL_OPTION_SHA512))
        return hashSha512;
    if (context.hasOption(VAXEL_OPTION_SHA384))
        return hashSha384;
    if (context.hasOption(VAXEL_OPTION_SHA256))
        return hashSha256;
    return hashSha1;
}

// A text of the request as a PDF string: Unicode where it needs more than ASCII.
PdfString pdfText(const std::string& utf8)
{
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii ? PdfString(utf8) : PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

// 32 random hexadecimal digits that mark the reserved /Contents in the written update.
std::string beacon()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw Crypto::Exception(0, "no random bytes for the signature's place");
    return toHex(random, sizeof random, true);
}

// Whether any field of the document is called name.
bool fieldExists(PdfMemDocument& document, const std::string& name)
{
    for (const PdfObject* object : document.GetObjects()) {
        if (object == nullptr || !object->IsDictionary())
            continue;
        const PdfObject* title = object->GetDictionary().GetKey(PdfName("T"));
        if (title != nullptr && (title->IsString() || title->IsHexString()) &&
            title->GetString().GetStringUtf8() == name)
            return true;
    }
    return false;
}

void feed(Crypto::CMSignature& cms, const char* data, std::size_t length)
{
    for (std::size_t done = 0; done < length; done += feedBlock) {
        const std::size_t chunk = std::min(feedBlock, length - done);
        if (!cms.FeedContent(reinterpret_cast<const unsigned char*>(data + done), int(chunk), false))
            throw Crypto::Exception(0, "FeedContent");
    }
}

}  // namespace

Crypto::Certificate* checkSigner(SignContext& context, SigningResult& result)
{
    Crypto::Certificate* signer = context.signer;
    if (signer == nullptr) {
        logDebugFormat("Certificate was empty!!!");
        result.error = noSigner;
        return nullptr;
    }
    logDebugFormat("Validating certificate");
    const bool crl = context.hasOption(VAXEL_OPTION_CHECK_CRL);
    const bool time = !context.hasOption(VAXEL_OPTION_DONT_CERT_TIME);
    const bool chain = !context.hasOption(VAXEL_OPTION_DONT_CERT_CHAIN);
    signer->Check(crl, time, chain, 0);
    const int status = signer->GetStatus();
    // The refusal carries the status code and the text an XML signer refused by the same check gets.
    const auto language = static_cast<std::int16_t>(context.language);
    if (time && signer->GetTimeCheckResult() != 0) {
        logDebugFormat("Time validity failed");
        result.setCatalogueError(status, CatalogueText::NotTimeValid, language);
    }
    if (chain && signer->GetChainCheckResult() != 0) {
        logDebugFormat("Chain validity failed");
        result.setCatalogueError(status, CatalogueText::UntrustedRoot, language);
    }
    if (crl && signer->GetCRLCheckResult() != 0 && status != noDistributionPoint) {
        logDebugFormat("CRL validity fail");
        const int code = status == 1 || status == 0 ? revocationFailed : status;
        result.setCatalogueError(code,
                                 code == ResultCode::CertificateRevoked ? CatalogueText::CertificateRevoked
                                                                        : CatalogueText::RevocationUnknown,
                                 language);
    }
    return signer;
}

Crypto::Certificate* checkAndListSigner(SignContext& context, SigningResult& result)
{
    Crypto::Certificate* signer = checkSigner(context, result);
    if (signer != nullptr) {
        CertificateInfo signerInfo;
        fillCertificateInfo(signer, &signerInfo, context.hasOption(VAXEL_OPTION_SEARCH_CNOUOE),
                            context.hasOption(VAXEL_OPTION_RETURN_CERT));
        result.certificates.push_back(signerInfo);
    }
    return signer;
}

int VaxelPdf::CountSignatures(PdfMemDocument& document, const SignContext& context)
{
    SigningResult ignored;
    std::vector<SignatureField> fields;
    LoadSignatures(ignored, document, fields, context.platform, context, std::string());
    return int(fields.size());
}

void VaxelPdf::Sign(SigningResult& out, SignContext& context, const std::string& content)
{
    PdfError::EnableDebug(false);
    SigningResult result;
    std::string outputFile;
    try {
        Crypto::Certificate* signer = checkAndListSigner(context, result);
        if (signer == nullptr) {
            out = result;
            return;
        }
        const CertificateInfo signerInfo = result.certificates.back();
        if (result.error == ResultCode::Success) {
            outputFile = createTempPdf();
            if (outputFile.empty()) {
                result.setError(ResultCode::Failed, "PoDoFo error cannot create the output file");
            } else {
                SignPdf(context.localFile, outputFile, context, signer, result, content);
                result.filename = outputFile;
                context.outputFile = outputFile;
                if (!result.signatures.empty()) {
                    result.signatures.front().certificate = signerInfo;
                    result.signatures.front().status = signerInfo.status;
                }
            }
        }
    } catch (const Crypto::Exception& e) {
        logDebugFormat("Crypto Exception %d - %s", e.code, e.text.c_str());
        result.error = static_cast<std::int16_t>(e.code);
        result.errorMessage = e.text;
        if (!outputFile.empty() && !QFile::remove(QString::fromStdString(outputFile)))
            logDebugFormat("Could not delete temp file.");
    }
    out = result;
}

namespace {

// The PDF library bounds neither what loading a document allocates nor how long it takes, and a
// document shapes both: the bytes are loaded first in the process that the system holds to its
// limits. Only a document that loaded there is loaded here; false after refuse was called.
template <typename Refuse>
bool loadedWithinLimits(const std::string& bytes, const Refuse& refuse)
{
    const SigningResult loaded = PdfVerifierWorker::instance().load(bytes.data(), bytes.size());
    if (loaded.error == ResultCode::Success)
        return true;
    refuse(loaded.errorMessage);
    return false;
}

}  // namespace

void VaxelPdf::SignPdf(const std::string& inputFile, const std::string& outputFile, SignContext& context,
                       Crypto::Certificate* signer, SigningResult& result, const std::string& content)
{
    // A visible signature that cannot be drawn is refused rather than signed invisibly.
    if (!context.visualRep.drawingFailure().empty()) {
        result.setError(ResultCode::Failed,
                        "The visible signature cannot be drawn: " + context.visualRep.drawingFailure());
        return;
    }
    PDF::Signature signature(context.platform);
    const int hashType = hashTypeOf(context);
    const bool pades = context.hasOption(VAXEL_OPTION_PADES);
    const bool timeStamp = context.hasOption(VAXEL_OPTION_RFC3161_TIMESTAMP);
    std::unique_ptr<PdfSignatureField> field;
    try {
        // The document's bytes outlive the document, which may read from them to the end.
        std::string bytes;
        PdfMemDocument document;
        std::int64_t documentLength = 0;
        // What loading may inflate is bounded before the parser sees the document.
        const auto refuse = [&result](const std::string& reason) {
            logDebugFormat("PDF signing refused: %s", reason.c_str());
            result.setError(ResultCode::Failed, reason);
        };
        if (!content.empty()) {
            bytes = content;
            base64DecodeInPlace(bytes);
            const std::string inflation = PDF::checkInflation(bytes.data(), bytes.size());
            if (!inflation.empty())
                return refuse(inflation);
            if (!loadedWithinLimits(bytes, refuse))
                return;
            document.LoadFromBuffer(bytes.data(), long(bytes.size()), true);
            documentLength = std::int64_t(bytes.size());
        } else {
            // The path comes from the request: only a regular file within the local input
            // limit is read (a FIFO or a pipe would hold the service until something wrote to
            // it), once, from the descriptor that was checked. Parsing, hashing and copying
            // all use these bytes, so a file put in its place meanwhile is never signed.
            // The document is held whole, under signing's own bound: its load is bounded by the
            // verifying process's limits, not by the local input bound of other documents.
            LocalInputFile file(inputFile, std::int64_t(largestInputFile));
            if (file.refused())
                return refuse(file.errorText());
            if (!file.isOpen())
                PODOFO_RAISE_ERROR_INFO(ePdfError_FileNotFound, file.errorText().c_str());
            if (!file.readAll(bytes))
                return refuse(file.errorText());
            const std::string inflation = PDF::checkInflation(bytes.data(), bytes.size());
            if (!inflation.empty())
                return refuse(inflation);
            if (!loadedWithinLimits(bytes, refuse))
                return;
            document.LoadFromDevice(PdfRefCountedInputDevice(new PDF::MemoryInputDevice(bytes.data(), bytes.size())),
                                    true);
            documentLength = std::int64_t(bytes.size());
        }
        document.SetWriteMode(static_cast<EPdfWriteMode>(document.GetWriteMode() | ePdfWriteMode_Clean));
        if (PDF::countXrefGaps(document) > 0)
            logDebugFormat("%s", xrefGapWarning);
        signature.PrepareAcroForm(&document);

        // The page: the representation's, counted from 1 (0 the first, negative from the end).
        const int pageCount = document.GetPageCount();
        const int pageIndex = context.visualRep.PageIndex(pageCount);
        if (pageIndex < 0 || pageIndex >= pageCount) {
            result.setError(ResultCode::Failed, "Page " + std::to_string(context.visualRep.page()) +
                                                    " is not in the document, which has " + std::to_string(pageCount) +
                                                    " pages");
            return;
        }
        PdfPage* page = document.GetPage(pageIndex);

        // The field name: the requested one, or "Signature n" after the accepted signatures.
        std::string fieldName = context.fieldName;
        if (fieldName.empty()) {
            fieldName = "Signature " + std::to_string(CountSignatures(document, context) + 1);
        } else if (fieldExists(document, fieldName)) {
            result.setError(ResultCode::Failed, "The document has a field named \"" + fieldName + "\" already");
            return;
        }

        PDF::Surface* surface = context.visualRep.surface();
        if (surface != nullptr) {
            signature.SetRect(page, int(surface->x), int(surface->y), int(surface->width), int(surface->height));
            field.reset(signature.CreateField(pageIndex, &document, pades));
            signature.BuildAppearance(context.visualRep, page, &document);
            field->SetAppearanceStream(signature.appearance(), ePdfAnnotationAppearance_Normal, PdfName(""));
        } else {
            field.reset(signature.CreateField(pageIndex, &document, pades));
        }

        logDebugFormat("InitSign");
        Crypto::CMSignatureBotan cms(context.platform, hashType, pades);
        cms.SetSigner(signer);
        std::size_t reserve = std::size_t(std::max(0, cms.GetSignatureSize(hashType, int(documentLength))));
        if (reserve == 0) {
            result.setError(ResultCode::Failed, "Error allocating CMS message");
            return;
        }
        // Room for the signer's certificate, a signature value (never longer than the
        // certificate that holds the key) and the signed attributes, whatever the key size.
        std::vector<unsigned char> signerDer;
        signer->GetEncoded(signerDer);
        reserve = std::max(reserve, 2 * signerDer.size() + 2048);
        if (timeStamp)
            reserve += timeStampAllowance;
        cms.InitSign();

        field->SetFieldName(pdfText(fieldName));
        const PdfDate now;
        field->SetSignatureDate(now);
        field->SetSignatureReason(pdfText(context.reason));
        field->SetSignatureLocation(pdfText(context.location));
        PdfDictionary& dictionary = field->GetSignatureObject()->GetDictionary();
        dictionary.AddKey(PdfName("ContactInfo"), pdfText(context.contact));
        dictionary.AddKey(PdfName("Name"), pdfText(signer->GetDisplayName()));
        // Placeholders, filled in once the update is written and its offsets are known.
        const std::string mark = beacon();
        dictionary.AddKey(PdfName("ByteRange"), PdfVariant(PdfData(byteRangePlaceholder)));
        dictionary.AddKey(
            PdfName::KeyContents,
            PdfVariant(PdfData(("<" + mark + std::string(2 * reserve - mark.size(), '0') + ">").c_str())));

        SignatureInfo info;
        info.sigId = fieldName;
        info.reason = context.reason;
        info.location = context.location;
        info.contact = context.contact;
        info.signingTime = std::int64_t(now.GetTime());
        info.docRevision = 0;
        info.error = 1;
        info.status = "XXXX";
        fillCertificateInfo(signer, &info.certificate, context.hasOption(VAXEL_OPTION_SEARCH_CNOUOE),
                            context.hasOption(VAXEL_OPTION_RETURN_CERT));
        result.signatures.push_back(info);

        // Only the update is written to memory, its offsets counted from the document's start;
        // the document's own bytes are those it was loaded from.
        const std::size_t documentSize = std::size_t(std::max<std::int64_t>(documentLength, 0));
        PDF::UpdateDevice device(documentSize);
        document.WriteUpdate(&device, false);
        std::string& update = device.update();
        const std::size_t total = documentSize + update.size();
        const std::string marker = "<" + mark;
        const std::string placeholder = byteRangePlaceholder;
        const std::size_t markerAt = update.find(marker);
        const std::size_t rangeAt = markerAt == std::string::npos || markerAt < placeholder.size()
                                        ? std::string::npos
                                        : update.rfind(placeholder, markerAt - placeholder.size());
        const std::size_t contentsStart = documentSize + markerAt;
        const std::size_t contentsEnd = contentsStart + 2 * reserve + 2;
        if (rangeAt == std::string::npos || contentsEnd > total)
            PODOFO_RAISE_ERROR_INFO(ePdfError_SignatureError, "Cannot find signature position in the document data");
        logDebugFormat("Has Signature:%d\n", 1);

        // The byte range: from the start to the "<" of /Contents, and from after its ">" to the end.
        std::string range = "[0 " + std::to_string(contentsStart) + " " + std::to_string(contentsEnd) + " " +
                            std::to_string(total - contentsEnd);
        range += std::string(placeholder.size() - range.size() - 1, ' ') + "]";
        update.replace(rangeAt, range.size(), range);

        logDebugFormat("ReadForSignature");
        try {
            feed(cms, bytes.data(), documentSize);
            feed(cms, update.data(), markerAt);
            feed(cms, update.data() + (contentsEnd - documentSize), total - contentsEnd);
        } catch (const Crypto::Exception&) {
            logDebugFormat("Error while signing CM signature : FeedContent.");
            result.setError(ResultCode::Failed, "Error while signing CM signature:FeedContent");
            return;
        }
        logDebugFormat("FeedContent");
        cms.FeedContent(nullptr, 0, true);

        logDebugFormat("sig->Sign");
        // Room beyond the reserve, so that a SignedData that does not fit is told apart.
        std::vector<unsigned char> signed_(2 * reserve + 65536, 0);
        unsigned int length = unsigned(signed_.size());
        if (!cms.Sign(signed_.data(), &length)) {
            logDebugFormat("Error while signing CM signature : Sign!");
            result.setError(ResultCode::Failed, "PoDoFo error while signing CM signature");
            return;
        }
        signed_.resize(length);

        if (timeStamp) {
            const std::vector<unsigned char> value = cms.GetSignatureValue();
            std::unique_ptr<Crypto::Hash> hash(context.platform->CreateHash(hashType));
            if (!hash)
                throw Crypto::Exception(0, "no hash for the time stamp");
            hash->Update(value.data(), int(value.size()));
            RFC3161Client client;
            if (!client.CreateQuery(hash->GetData(), hashType) || !client.Send(context.tsaServer)) {
                result = client.result;
                return;
            }
            signed_ = cms.AddTimeStampToken(client.token);
        }
        if (signed_.empty() || signed_.size() > reserve) {
            result.setError(ResultCode::Failed, "The signature needs " + std::to_string(signed_.size()) +
                                                    " bytes, more than the " + std::to_string(reserve) +
                                                    " reserved in the document");
            return;
        }
        const std::string hex = toHex(signed_, true);
        update.replace(markerAt + 1, hex.size(), hex);

        std::FILE* file = openFile(outputFile, "wb");
        const bool written = file != nullptr && std::fwrite(bytes.data(), 1, documentSize, file) == documentSize &&
                             std::fwrite(update.data(), 1, update.size(), file) == update.size();
        if (file != nullptr && std::fclose(file) != 0)
            PODOFO_RAISE_ERROR_INFO(ePdfError_UnexpectedEOF, "the signed document could not be written");
        if (!written)
            PODOFO_RAISE_ERROR_INFO(ePdfError_UnexpectedEOF, "the signed document could not be written");
        logDebugFormat("Sign finished");
    } catch (PdfError& e) {
        logDebugFormat("PoDoFo error : %s", e.what());
        result.setError(ResultCode::Failed, std::string("PoDoFo error ") + e.what());
        e.PrintErrorMsg();
    }
}
