// Time stamps of whole documents (RFC 3161 or the XML protocol), XAdES-T for an existing
// signature, and the check of an XML time stamp against its document.

#include <memory>
#include <stdexcept>
#include <variant>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xsec/dsig/DSIGObject.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/Certificate.h"
#include "crypto/PlatformRegistry.h"
#include "signing/Base64.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/RFC3161Client.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/OwnedDocument.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/SecureValidation.h"
#include "xmlsig/SoapTransport.h"
#include "xmlsig/VerificationURIResolver.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesDocument.h"
#include "xmlsig/XadesSignature.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"
#include "xmlsig/XmlTimeStampAnswer.h"
#include "xmlsig/XmlTimeStampInfo.h"
#include "xmlsig/XmlTimeStampRequest.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace {

// Obtains time stamps and checks them. timestampX digests an input, gets a stamp over RFC 3161 or
// the XML protocol, compares an XML answer with what was asked and runs the outcome through the
// verification of a second XmlContext. TimestampXADES instead adds a stamp to a signature already
// in the document and returns the whole document. verifyTimestampX goes the other way: it verifies
// the stamp's signature first and then compares the stamped digest with that of the document. Each
// method classifies its request before selecting the single input, and reports through a
// SigningResult.
constexpr int unsupportedHash = -118;
// This code means that the search for the signature threw; the next one means that it ran and
// found nothing.
constexpr int findSignatureFailed = -202;
constexpr int signatureNotFound = -203;
constexpr int timeStampFailed = -204;

}  // namespace

// Only the first client certificate counts, and it is presented only in the XML protocol exchange.
// The stamp, its record and the certificates found in verification come back in one result.
SigningResult XmlContext::timestampX(TimestampRequest& stampRequest,
                                     const std::vector<Crypto::Certificate*>& clientCertificates, bool rfc3161)
{
    logDebugFormat("Entering function timestampX");
    SigningResult result;
    try {
        // Stands inside the try, so that an exception from here on becomes an error in the result
        // and doesn't reach the caller.
        const int hashType = digestTypeForRequest(stampRequest);
        classifyInput(stampRequest);
        std::string input;
        if (!selectSingleInput(stampRequest, result, input))
            return result;
        Crypto::Certificate* client = clientCertificates.empty() ? nullptr : clientCertificates.front();
        // The client certificate's platform also serves the verification at the end; without a
        // client the default one is taken.
        Crypto::Platform* platform = client ? client->getPlatform() : Crypto::defaultPlatform();

        logDebugFormat("Calculating digest of the file");
        bool readable = false;
        const std::vector<unsigned char> digest = digestOfInput(input, hashType, readable);
        // Both tests are needed: an input that couldn't be read must not be stamped, even if a
        // digest value came back for it.
        if (digest.empty() || !readable) {
            result.setError(unsupportedHash, "Unsupported hash function");
            return result;
        }
        logDebugFormat("Creating DOM tree");
        OwnedDocument request;
        // A document has to start with some root element; the XML branch replaces ROOT with the
        // service element.
        request.document = DOMImplementationRegistry::getDOMImplementation(XMLChText("Core"))
                               ->createDocument(nullptr, XMLChText("ROOT"), nullptr);

        if (rfc3161) {
            RFC3161Client stamper;
            // Send runs only when the query could be built. On failure the client's own result is
            // returned, since that is where its error stands.
            if (!stamper.CreateQuery(digest, hashType) || !stamper.Send(stampRequest.TSAServer))
                return stamper.result;
            base64Encode(stamper.token, result.result, true);
            result.timestamps = {stamper.record};
        } else {
            logDebugFormat("Creating TimeStampRequest");
            XmlTimeStampRequest timeStampRequest(digest.data(), digest.size(), hashType);
            logDebugFormat("Setting nonce parameter");
            // Generated before the request is turned into an element and kept here, because the
            // answer must bring back the same value.
            const std::string nonce = timeStampRequest.GenerateNonce();
            DOMElement* service =
                request.document->createElementNS(XMLChText(XmlNames::timeStampService), XMLChText("tsa:service"));
            service->appendChild(timeStampRequest.ToElement(request.document));
            logDebugFormat("Replacing child");
            // replaceChild hands back the old root, which no longer has a parent and can be
            // released at once.
            request.document->replaceChild(service, request.document->getDocumentElement())->release();

            // The answer is read in the XML process; what comes back is checked here.
            const XmlTimeStampAnswer answer =
                XmlTimeStampAnswer::read(SoapTransport::exchange(stampRequest.TSAServer, request.document, client));
            answer.checkComplete();
            const std::string& statusText = answer.status;
            // The authority's refusal is passed on with its own status text as the error message.
            if (!answer.granted) {
                result.setError(ResultCode::TimestampStatus, statusText);
                return result;
            }
            const auto language = static_cast<std::int16_t>(stampRequest.language);
            // An answer with another nonce belongs to another request, for instance an earlier one
            // sent again.
            if (answer.info.nonce != nonce) {
                result.setCatalogueError(ResultCode::NonceMismatch, CatalogueText::NonceMismatch, language);
                return result;
            }
            // An answer over another digest is no time stamp of this document.
            if (base64Decode(answer.info.digest) != digest) {
                result.setCatalogueError(ResultCode::DigestMismatch, CatalogueText::DigestMismatch, language);
                return result;
            }
            logDebugFormat("Retrieving the signature element");
            // The signature is the time stamp itself, so an answer without it is an error even
            // when its status, nonce and digest fit.
            if (answer.signature.empty()) {
                result.setCatalogueError(ResultCode::SignatureNodeNotFound, CatalogueText::SignatureNodeNotFound,
                                         language);
                return result;
            }
            result.result = answer.signature;
            logDebugFormat("Populating result with the timestamp data");
            // Stamp and record are stored before the verification, so they stay in the result even
            // when the verification then sets an error.
            result.timestamps = {answer.info};
        }

        logDebugFormat("Initializing verify parameters");
        XmlRequest verifyRequest;
        verifyRequest.contentType = ApiRequest::Bytes;
        // The "XML:" prefix marks the bytes as literal XML, so the verifier parses the text itself
        // and doesn't take it for Base64.
        verifyRequest.bytes = {"XML:" + result.result};
        // The caller's options go along, so certificate time, chain and revocation are checked
        // just as in an ordinary verification of this request.
        verifyRequest.options = stampRequest.options;
        verifyRequest.language = stampRequest.language;
        XmlContext verifier(verifyRequest);
        const SigningResult verified = verifier.verifyX(platform);
        // The certificates are taken over whatever the verdict, so that a caller can see whose
        // signature failed.
        result.certificates = verified.certificates;
        // The XML time stamp counts only when the authority's signature verifies.
        if (!rfc3161 && verified.error != ResultCode::Success)
            result.setError(verified.error, verified.errorMessage);
    } catch (...) {
        setErrorFromException(result, "timestampX", ExceptionCodes());
    }
    logDebugFormat("Returning from timestampX with populated result, error code %d\n\n",
                   static_cast<int>(result.error));
    return result;
}

// The request is taken by value, so what classifyInput changes in it stays here. On success
// result.result holds the complete serialized document with the stamp inside, not the stamp alone.
SigningResult XmlContext::TimestampXADES(TimestampRequest stampRequest, Crypto::Platform* platform, bool rfc3161)
{
    SigningResult result;
    classifyInput(stampRequest);
    const std::string prefix = stampRequest.prefix.empty() ? "xades" : stampRequest.prefix;
    XadesContext xadesContext(stampRequest.hasOption(VAXEL_OPTION_PRETTY_PRINT), XmlNames::xades132);
    xadesContext.setPlatform(platform);
    XadesDocument document(xadesContext);
    std::string input;
    if (!selectSingleInput(stampRequest, result, input))
        return result;
    // Prefix and service address go into the context that the document and the signature share,
    // before either does its work.
    xadesContext.xadesPrefix = prefix;
    xadesContext.timeStampService = stampRequest.TSAServer;
    if (!document.Parse(input)) {
        result.error = ResultCode::XmlParseError;
        return result;
    }
    DOMElement* element = nullptr;
    try {
        // No sigId: the document's only signature.
        const std::string id = stampRequest.sigId.empty() ? std::string() : stampRequest.sigId[0];
        // An empty first entry in sigId counts the same as an empty list: both pass null.
        element = document.FindSignature(id.empty() ? nullptr : id.c_str());
    } catch (...) {
        // Only the code is reported; the text of the exception is dropped.
        result.error = findSignatureFailed;
        return result;
    }
    if (!element) {
        result.error = signatureNotFound;
        return result;
    }
    try {
        const int hashType = digestTypeForRequest(stampRequest);
        // Works on the element within the parsed tree, so the stamp it adds is part of what the
        // document serializes afterwards.
        XAdES::Signature signature(xadesContext, element);
        TimestampRecord record;
        signature.TimeStamp(platform, &idCounter, hashType, record, stampRequest.TSAServer, rfc3161,
                            stampRequest.hasOption(VAXEL_OPTION_GUID_FOR_ID),
                            stampRequest.hasOption(VAXEL_EXCLUSIVE_CANON) ? 3 : 1);
        result.timestamps = {record};
        // Reached only when TimeStamp returned without throwing; otherwise no document is put out
        // that looks stamped but isn't.
        document.Serialize(result.result);
    } catch (...) {
        // Security library exceptions and those of no special kind share one code here, while the
        // remaining kinds keep the defaults of ExceptionCodes.
        ExceptionCodes codes;
        codes.security = timeStampFailed;
        codes.other = timeStampFailed;
        codes.otherText = true;
        setErrorFromException(result, "TimestampXADES", codes);
    }
    return result;
}

// Takes two inputs: the document selected from the request and the time stamp in TSPFile. The
// signature is verified before the digests are compared, because a matching digest proves nothing
// if anyone could have written it.
SigningResult XmlContext::verifyTimestampX(TimestampRequest& stampRequest, Crypto::Platform* platform)
{
    logDebugFormat("Entering function verifyTimestampX");
    SigningResult result;
    try {
        classifyInput(stampRequest);
        std::string input;
        if (!selectSingleInput(stampRequest, result, input))
            return result;
        logDebugFormat("Initializing verify parameters");
        XmlRequest verifyRequest;
        verifyRequest.contentType = ApiRequest::Bytes;
        verifyRequest.bytes = {stampRequest.TSPFile};
        verifyRequest.options = stampRequest.options;
        verifyRequest.language = stampRequest.language;
        verifyRequest.sigId = stampRequest.sigId;
        XmlContext verifier(verifyRequest);
        logDebugFormat("Verifying signature...");
        result = verifier.verifyX(platform);
        // The verifier's result is returned as it is, with its certificates but without time-stamp
        // data from this method.
        if (result.error != ResultCode::Success)
            return result;

        const auto language = static_cast<std::int16_t>(stampRequest.language);
        logDebugFormat("Creating DOM parser");
        // The parser owns the tree, so it is declared before the provider and the signature, which
        // are destroyed first and still point into it.
        BoundedDomParser parser;
        logDebugFormat("Parsing file");
        if (!parseXML(parser, stampRequest.TSPFile, ApiRequest::Files, result))
            return result;
        logDebugFormat("Retrieving DOM tree");
        logDebugFormat("Enumerating Signature elements");
        // The search goes by namespace, so the prefix used in the stamp doesn't matter.
        DOMNodeList* signatures =
            parser.getDocument()->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("Signature"));
        if (signatures->getLength() == 0) {
            result.setCatalogueError(ResultCode::SignatureNodeNotFound, CatalogueText::SignatureNodeNotFound, language);
            return result;
        }
        logDebugFormat("Creating signature object");
        // Verified above as a document of its own; loaded again here, so checked again.
        const std::variant<SecureValidation::Refusal, ValidatedSignature> checked =
            SecureValidation(ReferenceSources::configured(), false)
                .signature(static_cast<DOMElement*>(signatures->item(0)));
        // The check yields either a refusal or a ValidatedSignature. Once the refusal has
        // returned, the std::get below can't throw, and the library object is made only from a
        // checked element.
        if (const auto* refusal = std::get_if<SecureValidation::Refusal>(&checked)) {
            logDebugFormat("VerifyTimestampX - signature refused: %s", refusal->reason.c_str());
            result.setError(ResultCode::Failed, refusal->message());
            return result;
        }
        XSECProvider provider;
        VerificationURIResolver resolver(ReferenceSources::configured());
        // Set before the signature is created and loaded, since loading may already follow a
        // KeyInfo reference and the library's default resolver would read any file or URL.
        provider.setDefaultURIResolver(&resolver);
        DSIGSignature* signature = std::get<ValidatedSignature>(checked).newSignature(provider);
        // The list of Objects read next is filled by loading.
        signature->load();
        auto* object = const_cast<DOMElement*>(signature->getObjectItem(0)->getElement());
        if (!object) {
            result.setCatalogueError(ResultCode::SignatureNodeNotFound, CatalogueText::SignatureNodeNotFound, language);
            return result;
        }
        logDebugFormat("Retrieving timestamp node");
        // Searching below the signature's own Object keeps a TimeStampInfo found elsewhere in the
        // file from being used.
        DOMElement* infoElement = XmlProtocolDom::findDescendant(object, XmlNames::timeStampProtocol, "TimeStampInfo");
        if (!infoElement) {
            result.setError(ResultCode::Error, "Error retrieving TimeStampInfo element");
            return result;
        }
        logDebugFormat("Creating TimeStampInfo object");
        XmlTimeStampInfo info;
        info.Load(infoElement);
        // Without a digest, or with an algorithm that maps to no hash type, there is nothing the
        // document could be compared with.
        if (!info.digest() || info.digest()->hashType() == 0) {
            result.setCatalogueError(ResultCode::DigestMethodNotSupported, CatalogueText::DigestMethodNotSupported,
                                     language);
            return result;
        }
        logDebugFormat("Populating result with the timestamp data");
        // Recorded before the comparison, so the caller gets the stamp's data on a mismatch too.
        result.timestamps = {XmlTimeStampAnswer::recordOf(info)};
        logDebugFormat("Creating a digest");
        // The stamp decides which hash is used, not the request: a stamp over SHA-256 is compared
        // with a SHA-256 digest of the document.
        const std::vector<unsigned char> digest = digestOfInput(input, info.digest()->hashType());
        logDebugFormat("Comparing digests");
        if (digest == info.digest()->bytes()) {
            logDebugFormat("VerifyTimestampX - Returning populated result, error code %d\n\n",
                           static_cast<int>(result.error));
            return result;
        }
        // Replaces the success left by the verifier, while the certificates and the time-stamp
        // record stay in the result.
        result.setCatalogueError(ResultCode::DigestMismatch, CatalogueText::DigestMismatch, language);
    } catch (...) {
        setErrorFromException(result, "VerifyTimestampX", ExceptionCodes());
    }
    return result;
}
