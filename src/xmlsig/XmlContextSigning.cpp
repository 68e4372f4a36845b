// The XAdES signing operation: input checks, signing key, template, references, properties,
// KeyInfo, signing and the mapping of library failures to result codes.
#include <cstdio>
#include <ctime>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "base/LogFormat.h"
#include "crypto/Certificate.h"
#include "crypto/PlatformRegistry.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "signing/UsedIds.h"
#include "xmlsig/ArenaMemoryManager.h"
#include "xmlsig/ContentIdList.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/FixedFileURIResolver.h"
#include "xmlsig/IdGatheringParser.h"
#include "xmlsig/KeyInfoWriter.h"
#include "xmlsig/OwnedDocument.h"
#include "xmlsig/QuickSigning.h"
#include "xmlsig/VaxelURIResolver.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

// Carries one signing request from input checks to written output, with signXades calling the
// other steps. The signing time and the register of used identifiers are kept in the context for
// the duration. The key comes first, since the signature method depends on it; then the references
// and properties, the KeyInfo and the Ids are put in place before the value is computed. Hash-only
// requests branch off to signOnlyHashes, which computes the value itself. Failures end up as a
// code and text in the returned result.
void XmlContext::setSigningTime()
{
    // UTC, so the "Z" it ends with is true.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01". The clock gives
    // whole seconds, so the milliseconds are a constant 000.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0);
    signingTime = text;
}

int XmlContext::validateSchema(SigningResult& result)
{
    logDebugFormat("NOT IMPLEMENTED!");
    return result.error;
}

// The first broken rule sets the error and ends the check, so later rules may assume the earlier
// ones hold.
int XmlContext::checkSigningInput(SigningResult& result)
{
    const bool filesInput = request.contentType != ApiRequest::Bytes;
    if (filesInput && request.files.empty()) {
        result.setError(ResultCode::NoFilesSpecified, "Input type is files, but no files specified.");
        return result.error;
    }
    // Judged by the first file alone; the check above guarantees that there is one.
    if (filesInput && !isXmlInput(request.files[0]) && !request.hasOption(SIG_TYPE_DETACHED)) {
        result.setError(ResultCode::DetachedRequired, "External non-xml file must be signed with detached signature.");
        return result.error;
    }
    if (base64Literal && !request.hasOption(SIG_TYPE_ENVELOPING)) {
        result.setError(ResultCode::DetachedRequired, "Base64 signing can only be with Enveloping signature.");
        return result.error;
    }
    // Looks only at whether a list was given. It has to run before signXades adds an empty entry
    // to URIId, which would hide a missing list.
    if (request.hasOption(VAXEL_OPTION_SIGN_BY_ID) && request.URIId.empty()) {
        result.setError(ResultCode::EmptyIdList, "The list of IDs of elements to be signed is empty");
        return result.error;
    }
    if (request.hasOption(VAXEL_OPTION_ONLY_HASH_VALUES) && !request.hasOption(SIG_TYPE_DETACHED)) {
        result.setError(ResultCode::Failed, "Sign hash values only with Detached signature");
        return result.error;
    }
    return ResultCode::Success;
}

SigningResult XmlContext::signXades(Crypto::Certificate* signer)
{
    logDebugFormat("Entering function signXades");
    setSigningTime();
    SigningResult result;
    // Declared so that the signatures (the provider's) go before the documents they live in.
    // The parsed document lives in an arena that goes whole, like a verified one.
    ArenaMemoryManager documentMemory;
    // Locals are destroyed in reverse order: provider, resolvers, owned document, parser and last
    // the arena. Moving one of these declarations can leave a signature or the parser pointing at
    // freed memory.
    IdGatheringParser parser(&documentMemory);
    OwnedDocument owned;
    VaxelURIResolver urlResolver;
    FixedFileURIResolver generic;
    XSECProvider provider;
    classifyInput();
    if (checkSigningInput(result) != ResultCode::Success)
        return result;

    DSIGSignature* signature = nullptr;
    // The document's identifiers are gathered once for the names this signing makes.
    usedIds = std::make_unique<UsedIds>();
    parser.gatherInto(usedIds.get());
    // Drops the register on every way out, returns inside the try block included. It is declared
    // after the parser, which holds a plain pointer to the register, and outside the try block, so
    // the register still exists while an exception is handled.
    struct ForgetIds {
        std::unique_ptr<UsedIds>& ids;
        ~ForgetIds() { ids.reset(); }
    } forgetIds{usedIds};
    try {
        const int digestType = digestTypeForRequest(request);
        // Makes URIId[0] valid for the code below; the request itself is changed.
        if (request.URIId.empty())
            request.URIId.push_back(std::string());
        ContentIdList ids(request.URIId[0], request.hasOption(VAXEL_OPTION_GUID_FOR_ID), usedIds.get());

        std::unique_ptr<XSECCryptoKey> key(createSigningKey(signer, result));
        // No error is set here; the result was passed to createSigningKey for that.
        if (!key)
            return result;
        const SignatureMethod method = signatureMethodForKey(key.get());

        logDebugFormat("Creating the parser");
        DOMDocument* document = nullptr;
        DOMElement* signatureElement = nullptr;
        DOMElement* contentParent = nullptr;
        const int prepared = prepareSignature(parser, document, ids, signatureElement, contentParent, provider,
                                              signature, method, digestType, result);
        // Ownership is recorded before the outcome is tested, so a document made by a failed
        // preparation is freed too.
        if (ownsDocument)
            owned.document = document;
        if (prepared != ResultCode::Success)
            return result;
        // The parser gathered the identifiers of the document it built; another document (the
        // one made around imported content) is walked when a name is first made for it.
        if (document && document == parser.getDocument())
            usedIds->parsed(document);

        std::string signatureId;
        // The caller's Id wins. One is generated only for XAdES or when default Ids are wanted;
        // otherwise the string stays empty and no Id attribute is written.
        if (!request.sigId.empty() && !request.sigId[0].empty())
            signatureId = request.sigId[0];
        else if (xades || request.hasOption(VAXEL_OPTION_SET_DEFAULT_IDS))
            signatureId = makeId("Signature-", document);
        const std::string signedPropertiesId = makeId("xades-sig-props-", document);

        logDebugFormat("Setting the ID element");
        if (!signatureId.empty()) {
            signatureElement->setAttribute(XMLChText(idAttributeName), XMLChText(signatureId));
            // Registers the name, which may come from the caller, so that Ids made later can avoid
            // it.
            usedIds->note(signatureId);
        }

        // The default for reading external references; addReferences points it at the generic
        // resolver when URIs come from the caller's labels.
        XSECURIResolver* resolver = &urlResolver;
        if (onlyHashes) {
            Crypto::Platform* platform = signer ? signer->getPlatform() : Crypto::defaultPlatform();
            // The output of a hash-only request is the signature itself, so it takes the place of
            // the document element.
            document->replaceChild(signatureElement, document->getDocumentElement());
            if (!signOnlyHashes(signature, signatureElement, key.get(), result, platform, signer, signedPropertiesId,
                                signatureId, digestType))
                return result;
        } else {
            if (addReferences(document, signatureElement, contentParent, signature, ids, digestType, generic, resolver,
                              result) != ResultCode::Success)
                return result;
            if (signature->getReferenceList()->getSize() == 0) {
                // Nothing would be signed: an XML text without node path and without Ids.
                result.setError(ResultCode::Failed,
                                "Nothing to sign: give a node path or the Ids of the elements to sign.");
                return result;
            }
            // Comes after the content references, so the properties reference follows them in the
            // SignedInfo. Plain signing-time properties are added only when XAdES is off.
            if (xades)
                addXadesProperties(document, signatureElement, signer, signedPropertiesId, signatureId, signature,
                                   digestType, {});
            else if (request.hasOption(VAXEL_OPTION_ADD_SIGNING_TIME))
                addSigningTimeProperties(document, signatureElement, signature, signedPropertiesId, signatureId,
                                         digestType);
        }

        // A hash-only signature is complete here: its KeyInfo and Ids were made before its value.
        if (!onlyHashes)
            buildSignatureKeyInfo(signer, signature, request, idAttributeName);
        logDebugFormat("Setting signing key");
        const XSECCryptoKey* signingKey = key.get();
        // The signature owns the key from here on. The plain pointer is taken first because the
        // unique_ptr is empty after release(), and QuickSigning still needs the key.
        signature->setSigningKey(key.release());
        // New Id attributes can fall inside signed parts, so they must be set before the digests
        // are computed.
        if (!onlyHashes && request.hasOption(VAXEL_OPTION_SET_DEFAULT_IDS))
            setDefaultIds(signatureElement);
        if (!onlyHashes) {
            logDebugFormat("Signing the XML");
            signature->setURIResolver(resolver);
            // The library's full signing is the fallback when the quick way returns false.
            if (!QuickSigning::sign(*signature, signatureElement, signingKey, {signedPropertiesId}))
                signature->sign();
        }
        const XMLCh* encoding = ownsDocument ? nullptr : declaredEncoding(document);
        // If the file cannot be written, the document goes into the result instead. A filename in
        // the result therefore means the write succeeded.
        if (!outputPath.empty() && writeOutputFile(document, encoding, outputPath))
            result.filename = outputPath;
        else
            writeOutput(document, encoding, result.result);
    } catch (...) {
        // Gives each family of exceptions its own result code. Writing the output lies inside the
        // try block too, so its exceptions are mapped the same way.
        ExceptionCodes codes;
        codes.security = ResultCode::DomError;
        codes.xmlParse = ResultCode::XmlParseError;
        codes.dom = ResultCode::XmlParseError2;
        codes.domCodeInText = true;
        codes.otherText = true;
        setErrorFromException(result, "signX", codes);
    }
    // The pointer is null if the failure came before a signature was created. Early returns skip
    // this line and leave the release to the provider's destructor.
    if (signature)
        provider.releaseSignature(signature);
    logDebugFormat("Leaving signXades - returning populated result, code %d", static_cast<int>(result.error));
    return result;
}
