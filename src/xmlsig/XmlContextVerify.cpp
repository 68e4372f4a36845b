// Verification of the XML signatures of one input, with their XAdES-T time stamps.

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <memory>
#include <variant>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/enc/XSECCryptoKeyHMAC.hpp>
#include <xsec/enc/XSECKeyInfoResolverDefault.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/Certificate.h"
#include "crypto/CheckVerdicts.h"
#include "crypto/Platform.h"
#include "signing/BrevantaLib.h"
#include "signing/DocumentOrder.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/ArenaMemoryManager.h"
#include "xmlsig/DocumentIds.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/FixedFileURIResolver.h"
#include "xmlsig/IdIndexingParser.h"
#include "xmlsig/KeyInfoLookup.h"
#include "xmlsig/QuickSignatureCheck.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/SecureValidation.h"
#include "xmlsig/SigningCertificateCheck.h"
#include "xmlsig/VerificationURIResolver.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XadesSignature.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlTimeStampInfo.h"
#include "xmlsig/XmlTimeText.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

constexpr const char* noId = "[no id]";
constexpr const char* timeStampTokenId = "TimeStampToken";
constexpr int hmacMissingText = 117;
constexpr int certificateNotCreatedText = 116;

// The first element below (or at) root with that local name, depth first.
DOMElement* firstNamed(DOMElement* root, const char* localName)
{
    const XMLChText name(localName);
    return findInDocumentOrder(root, false,
                               [&](DOMElement* element) { return sameText(element->getLocalName(), name.get()); });
}

// The per-signature code of a refusal: references that would read outside and transforms have
// codes of their own; what the library would have failed or looped on while loading answers as
// its failure does.
std::int16_t refusalCode(SecureValidation::Rule rule)
{
    switch (rule) {
        case SecureValidation::Rule::OutsideUri:
            return ResultCode::ExternalReferenceRefused;
        case SecureValidation::Rule::Transform:
            return ResultCode::TransformRefused;
        case SecureValidation::Rule::Structure:
            break;
    }
    return ResultCode::VerifyException;
}

bool isHmacMethod(const XMLCh* uri)
{
    for (const XMLCh* hmac : {DSIGConstants::s_unicodeStrURIHMAC_SHA1, DSIGConstants::s_unicodeStrURIHMAC_SHA256,
                              DSIGConstants::s_unicodeStrURIHMAC_SHA384, DSIGConstants::s_unicodeStrURIHMAC_SHA512})
        if (uri && XMLString::equals(uri, hmac))
            return true;
    return false;
}

// Signing-time texts of signatures are UTC.
std::int64_t signingSeconds(const std::string& text)
{
    if (text.empty())
        return 0;
    std::tm time{};
    parseXmlTime(text, time);
    return time.tm_year == 0 && time.tm_mday == 0 ? 0 : static_cast<std::int64_t>(utcSeconds(time));
}

// The document's ds:Signature elements in document order, entity references looked through as
// the library's element list by name does (which casts every node it passes). The walk keeps
// its own stack: a hostile document may nest deeply.
std::vector<DOMElement*> signatureElements(DOMDocument* document)
{
    const XMLChText ns(XmlNames::dsig);
    const XMLChText name("Signature");
    std::vector<DOMElement*> elements;
    findInDocumentOrder(document->getDocumentElement(), true, [&](DOMElement* element) {
        if (XMLString::equals(element->getLocalName(), name.get()) &&
            XMLString::equals(element->getNamespaceURI(), ns.get()))
            elements.push_back(element);
        return false;
    });
    return elements;
}

// The index of the first element to report, or -1 (sigId given and not found, or none).
int firstSignature(const std::vector<DOMElement*>& elements, const std::string& wanted)
{
    if (wanted.empty())
        return elements.empty() ? -1 : 0;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (utf8Text(elements[i]->getAttribute(XMLChText("Id"))) == wanted)
            return static_cast<int>(i);
    return -1;
}

// The document's ds:Signature elements and the index of the first to report (the one the
// request's sigId names, else the first); -1 with error -9 set when there is none.
int chooseSignatures(const std::vector<DOMElement*>& elements, const XmlRequest& request, SigningResult& result)
{
    const std::string wanted = request.sigId.empty() ? std::string() : request.sigId[0];
    const int first = firstSignature(elements, wanted);
    if (first < 0) {
        logDebugFormat("No signature nodes found !");
        result.setCatalogueError(ResultCode::SignatureNodeNotFound, CatalogueText::SignatureNodeNotFound,
                                 static_cast<std::int16_t>(request.language));
    }
    return first;
}

// One past the last element to report: only the chosen one when sigId named it.
std::size_t endOfSignatures(const std::vector<DOMElement*>& elements, const XmlRequest& request, int first)
{
    const bool named = !request.sigId.empty() && !request.sigId[0].empty();
    return named ? static_cast<std::size_t>(first) + 1 : elements.size();
}

// The size of the input document in bytes: the text after an "XML:" prefix, Base64 text as
// decoded, a file as it lies on disk.
std::int64_t inputSize(const std::string& input, bool bytes, bool xmlLiteral)
{
    if (!bytes)
        return QFileInfo(QString::fromStdString(input)).size();
    if (xmlLiteral)
        return static_cast<std::int64_t>(input.size());
    return static_cast<std::int64_t>(input.size() / 4 * 3);
}

// The names by which same-document references find their elements: the signature library's
// own ("Id", "id") and the one the request registers.
std::vector<std::string> referenceIdNames(const std::string& registered)
{
    return {"Id", "id", registered};
}

// Lets the signature library find the element of each "#name" reference in the document's
// table of Ids: without an entry there it walks the whole tree for each reference, which on a
// large document costs as much as canonicalising it. Only an attribute that alone carries its
// value and whose name the library looks for (it compares qualified names) is entered, so the
// library finds the element its walk would have found.
void enterReferencedIds(const DSIGReferenceList* references, const DocumentIds& ids,
                        const std::vector<std::string>& libraryNames)
{
    for (DSIGReferenceList::size_type r = 0; references && r < references->getSize(); ++r) {
        const std::string uri = utf8Text(references->item(r)->getURI());
        if (uri.size() < 2 || uri[0] != '#' || uri.compare(1, 9, "xpointer(") == 0)
            continue;
        const DOMAttr* attribute = ids.soleCarrier(uri.substr(1));
        if (!attribute || attribute->isId())
            continue;
        const std::string name = utf8Text(attribute->getName());
        if (std::find(libraryNames.begin(), libraryNames.end(), name) != libraryNames.end())
            attribute->getOwnerElement()->setIdAttributeNode(attribute, true);
    }
}

}  // namespace

SigningResult XmlContext::verifyX(Crypto::Platform* platform)
{
    logDebugFormat("Entering function verifyX");
    SigningResult result;
    classifyInput();
    std::string input;
    if (!selectSingleInput(request, result, input))
        return result;

    // Parsing and canonicalising take time and memory in proportion to the document: a limit
    // keeps one request from occupying the service.
    const std::int64_t limit = maxVerifiedDocumentSize();
    const std::int64_t size = inputSize(input, bytesInput, xmlLiteral);
    if (limit > 0 && size > limit) {
        logDebugFormat("verifyX - document of %lld bytes is above the limit of %lld bytes",
                       static_cast<long long>(size), static_cast<long long>(limit));
        result.setError(ResultCode::DocumentTooLarge, ResultText::DocumentTooLarge);
        return result;
    }

    // One budget for everything the signatures of this document make the library do.
    XmlWorkBudget budget(XmlWorkBudget::limitsFor(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))));
    const XmlWorkBudget::Scope budgetScope(budget);
    // A certificate that many signatures name is checked once for the document.
    const Crypto::CheckVerdicts::Scope verdicts;

    logDebugFormat("Initializing the DOM parser");
    ArenaMemoryManager documentMemory;
    // The signatures and the identifiers references resolve through are gathered as the
    // parser builds each element.
    IdIndexingParser parser(&documentMemory, referenceIdNames(idAttributeName), {XmlNames::dsig, "Signature"});
    if (request.hasOption(VAXEL_OPTION_CHECK_XML_SCHEMA)) {
        logDebugFormat("Schema validation..");
        validateSchema(result);
    }
    logDebugFormat("Parsing the input file");
    if (!parseXML(parser, input, request.contentType, result))
        return result;

    logDebugFormat("Retrieving the document DOM");
    DOMDocument* document = parser.getDocument();
    logDebugFormat("Enumerating signature nodes and Ids");
    const DocumentIds ids = parser.takeIds();
    const std::vector<DOMElement*>& elements = ids.gathered();
    const int first = chooseSignatures(elements, request, result);
    if (first < 0)
        return result;
    if (!ids.duplicate().empty()) {
        logDebugFormat("verifyX - the Id \"%s\" stands on more than one element, the document is refused",
                       ids.duplicate().c_str());
        result.setError(ResultCode::DuplicateId, ResultText::DuplicateId);
        return result;
    }

    XSECProvider provider;
    // Until a signature gets its own resolver, the library's default one (which reads any
    // file or URL) must not serve it either.
    VerificationURIResolver defaultResolver{ReferenceSources::configured()};
    provider.setDefaultURIResolver(&defaultResolver);
    XadesContext xadesContext(false, XmlNames::xades132);
    xadesContext.document = document;
    xadesContext.setPlatform(platform);
    const std::size_t last = endOfSignatures(elements, request, first);
    for (std::size_t i = static_cast<std::size_t>(first); i < last && !budget.exhausted(); ++i) {
        SigningResult signatureResult;
        if (xadesContext.isCheckedSignature(elements[i])) {
            logDebugFormat("ds:Signature element already checked by XAdES-T found. Skipping...");
            continue;
        }
        SignatureInfo info;
        info.sigId = noId;
        if (elements[i]->hasAttribute(XMLChText("Id")))
            info.sigId = utf8Text(elements[i]->getAttribute(XMLChText("Id")));
        const std::int16_t code =
            verifySignatureElement(document, elements[i], ids, provider, platform, xadesContext, signatureResult, info);
        info.certificate.status = "XXXX";
        // The signer's entry comes first; the authorities of its XAdES-T time stamps follow,
        // each listed with its own time-stamp record.
        if (!signatureResult.certificates.empty()) {
            info.certificate = signatureResult.certificates.front();
            result.certificates.insert(result.certificates.end(), signatureResult.certificates.begin(),
                                       signatureResult.certificates.end());
            result.timestamps.insert(result.timestamps.end(), signatureResult.timestamps.begin(),
                                     signatureResult.timestamps.end());
        }
        info.error = code;
        result.signatures.push_back(info);
        logDebugFormat("Verifying process for this signature finished, continuing...");
        if (result.error == ResultCode::Success && code != ResultCode::Success) {
            // A signature refused before it was loaded says why.
            const std::string refusal = SecureValidation::refusalIn(signatureResult.errorMessage);
            result.setError(ResultCode::SignatureInvalid, refusal.empty()
                                                              ? ResultText::SignatureInvalid
                                                              : ResultText::SignatureInvalid + (": " + refusal));
        }
    }
    // Work past the budget ends the request, whatever the signatures before said.
    if (budget.exhausted()) {
        logDebugFormat("verifyX - %s", budget.refusal().c_str());
        result.setError(ResultCode::SignatureInvalid, ResultText::SignatureInvalid + (": " + budget.refusal()));
    }
    logDebugFormat("verifyX - Exiting function with populated result, code %d", static_cast<int>(result.error));
    return result;
}

std::int16_t XmlContext::verifySignatureElement(DOMDocument* document, DOMElement* element, const DocumentIds& ids,
                                                XSECProvider& provider, Crypto::Platform* platform,
                                                XadesContext& xadesContext, SigningResult& signatureResult,
                                                SignatureInfo& info)
{
    const bool timeStamp = utf8Text(element->getAttribute(XMLChText("Id"))) == timeStampTokenId;
    std::int16_t code = ResultCode::Success;
    const bool dataFromCaller = request.hasOption(VAXEL_OPTION_URI_FROM_REFERENCES);
    const ReferenceSources sources = ReferenceSources::configured();

    // Refused before the signature library loads anything (loading already follows a KeyInfo
    // RetrievalMethod) and before any digest, the quick one included.
    const std::variant<SecureValidation::Refusal, ValidatedSignature> checked =
        SecureValidation(sources, dataFromCaller, referenceIdNames(idAttributeName)).signature(element);
    if (const auto* refusal = std::get_if<SecureValidation::Refusal>(&checked)) {
        logDebugFormat("verifyX - signature refused: %s", refusal->reason.c_str());
        code = refusalCode(refusal->rule);
        signatureResult.setError(code, refusal->message());
        info.status[2] = '0';
        return code;
    }

    logDebugFormat("Constructing URI resolver, provider and KeyInfo resolver");
    VerificationURIResolver urlResolver(sources);
    FixedFileURIResolver generic;
    const bool crl = request.hasOption(VAXEL_OPTION_CHECK_CRL);
    const bool checkTime = !request.hasOption(VAXEL_OPTION_DONT_CERT_TIME);
    const bool checkChain = !request.hasOption(VAXEL_OPTION_DONT_CERT_CHAIN);
    const auto language = static_cast<std::int16_t>(request.language);

    std::string policy, digest, digestAlg, creationTime, serialNumber, nonce;
    if (timeStamp) {
        logDebugFormat("It's a timestamp");
        DOMElement* object = firstNamed(element, "Object");
        logDebugFormat("Extracting time-stamp data");
        XmlTimeStampInfo stampInfo;
        stampInfo.Load(object);
        if (stampInfo.digest()) {
            digest = stampInfo.digest()->value();
            digestAlg = stampInfo.digest()->algorithm();
        }
        creationTime = formatXmlTime(stampInfo.creationTime());
        serialNumber = stampInfo.serialNumber();
        policy = stampInfo.policy();
        nonce = stampInfo.nonce();
    }

    DSIGSignature* signature = std::get<ValidatedSignature>(checked).newSignature(provider);
    const XMLChText idName(idAttributeName);
    signature->deregisterIdAttributeName(idName);
    signature->registerIdAttributeName(idName);
    signature->setIdByAttributeName(true);

    std::unique_ptr<Crypto::Certificate> certificate;
    // The key given to the signature, which owns it.
    const XSECCryptoKey* verificationKey = nullptr;
    try {
        logDebugFormat("Loading the signature");
        signature->load();
        // Placing an element walks its siblings: only for a log that keeps the line.
        const DSIGReferenceList* references = signature->getReferenceList();
        if (references && logAccepts(QtDebugMsg))
            for (DSIGReferenceList::size_type r = 0; r < references->getSize(); ++r) {
                const std::string uri = utf8Text(references->item(r)->getURI());
                logDebugFormat("Reference \"%s\" resolves to %s", uri.c_str(), ids.describeTarget(uri).c_str());
            }
        enterReferencedIds(references, ids, {"Id", "id", idAttributeName});
        logDebugFormat("Retrieving the signature method");
        DOMElement* method = firstNamed(element, "SignatureMethod");
        const bool hmac = method && isHmacMethod(method->getAttribute(XMLChText("Algorithm")));
        bool proceed = true;
        if (hmac) {
            logDebugFormat("The signature is HMAC signed");
            if (request.hmacPassword.empty()) {
                logDebugFormat("Empty HMAC value");
                signatureResult.setCatalogueError(ResultCode::HmacPasswordMissing, hmacMissingText, language);
                code = ResultCode::HmacPasswordMissing;
                proceed = false;
            } else if (XSECCryptoKeyHMAC* key = platform ? platform->CreateHMACKey() : nullptr) {
                std::string password(request.hmacPassword.c_str());
                key->setKey(reinterpret_cast<unsigned char*>(password.data()),
                            static_cast<unsigned int>(password.size()));
                signature->setSigningKey(key);
                verificationKey = key;
            }
        } else {
            logDebugFormat("Certificate was used when signing");
            logDebugFormat("Retrieving the KeyInfo node");
            DOMElement* keyInfo = firstNamed(element, "KeyInfo");
            logDebugFormat("Retrieving a certificate from the keyinfo");
            certificate.reset(findCertificateForKeyInfo(keyInfo, false, request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE)));
            if (!certificate) {
                signatureResult.setCatalogueError(ResultCode::CertificateNotCreated, certificateNotCreatedText,
                                                  language);
                code = ResultCode::CertificateNotCreated;
                proceed = false;
            } else {
                XAdES::Signature xades(xadesContext, element);
                xades.CheckWatermark();
                const std::int64_t at = signingSeconds(xades.getSigningTime());
                certificate->Check(crl, checkTime, checkChain, at);
                if (certificate->GetStatus() != ResultCode::Success) {
                    code = static_cast<std::int16_t>(certificate->GetStatus());
                    signatureResult.setError(code, "Certificate error");
                }
                info.status = certificate->GetStatusText();
                Crypto::Platform* keyPlatform = certificate->getPlatform() ? certificate->getPlatform() : platform;
                if (XSECCryptoKey* key =
                        keyPlatform ? keyPlatform->CreatePublicKeyObject(certificate.get()) : nullptr) {
                    signature->setSigningKey(key);
                    verificationKey = key;
                }
            }
        }

        XSECURIResolver* resolver = &urlResolver;
        if (proceed && request.hasOption(VAXEL_OPTION_URI_FROM_REFERENCES)) {
            if (request.references.empty()) {
                signatureResult.setError(ResultCode::ReferencesMismatch,
                                         "VAXEL_OPTION_URI_FROM_REFERENCES is set and references property is empty.");
                code = ResultCode::ReferencesMismatch;
                proceed = false;
            } else {
                generic.setBaseURI(XMLChText(request.references[0]));
                resolver = &generic;
            }
        }

        if (proceed) {
            logDebugFormat("Verifying the XML signature");
            signature->setURIResolver(resolver);
            // The library asks a KeyInfo resolver only for want of a key. Each resolver, and the
            // copy the library keeps, makes and frees a text formatter: only when needed.
            if (!verificationKey) {
                XSECKeyInfoResolverDefault keyInfoResolver;
                signature->setKeyInfoResolver(&keyInfoResolver);
            }
            std::string errors;
            bool valid = QuickSignatureCheck::verify(*signature, element, verificationKey, errors);
            if (valid) {
                logDebugFormat("Signature valid");
            } else {
                logDebugFormat("Signature INVALID !");
                signatureResult.setError(ResultCode::SignatureInvalid, errors);
                code = ResultCode::SignatureInvalid;
            }
            std::vector<unsigned char> der;
            if (valid && certificate && certificate->GetEncoded(der) &&
                SigningCertificateCheck::check(element, ids, der) == SigningCertificateCheck::Mismatch) {
                logDebugFormat("The signed properties name another signing certificate than %s",
                               certificate->GetSubjectDN().c_str());
                signatureResult.setError(ResultCode::SigningCertificateMismatch,
                                         ResultText::SigningCertificateMismatch);
                code = ResultCode::SigningCertificateMismatch;
                valid = false;
            }
            if (info.status.size() > 2)
                info.status[2] = valid ? '1' : '0';

            if (hmac) {
                CertificateInfo hmacInfo;
                hmacInfo.status = "XXXX";
                hmacInfo.status[2] = valid ? '1' : '0';
                signatureResult.certificates.push_back(hmacInfo);
            } else {
                BrevantaLib::instance().AppendSignerInfo(signatureResult, certificate.get(), policy, digest, digestAlg,
                                                         creationTime, serialNumber, nonce, request);
            }

            // XAdES-T: the signature time stamps the element carries.
            XAdES::Signature xades(xadesContext, element);
            std::vector<XadesTimeStampEntry> findings;
            try {
                xades.Verify(findings, platform, &idCounter, request.hasOption(VAXEL_OPTION_GUID_FOR_ID));
            } catch (const XAdES::Exception& e) {
                if (e.code == 6 || e.code == 15)
                    findings.clear();
            } catch (...) {
                findings.clear();
            }
            if (!xades.getSigningTime().empty())
                info.signingTime = signingSeconds(xades.getSigningTime());
            for (XadesTimeStampEntry& finding : findings) {
                if (finding.tsaCertificate)
                    finding.tsaCertificate->Check(crl, checkTime, checkChain, 0);
                BrevantaLib::instance().AppendSignerInfo(
                    signatureResult, finding.tsaCertificate.get(), "XAdES-T;" + finding.policy, finding.digest,
                    finding.digestAlg, finding.creationTime, finding.serialNumber, finding.nonce, request);
                if (finding.error != 0) {
                    code = static_cast<std::int16_t>(-finding.error - 100);
                    signatureResult.certificates.back().error = code;
                }
            }
        }
    } catch (...) {
        ExceptionCodes codes;
        codes.security = ResultCode::VerifyException;
        code = static_cast<std::int16_t>(setErrorFromException(signatureResult, "verifyX", codes));
    }
    provider.releaseSignature(signature);
    return code;
}

SigningResult XmlContext::verifySignaturesX(Crypto::Platform* platform)
{
    SigningResult result;
    classifyInput();
    std::string input;
    if (!selectSingleInput(request, result, input))
        return result;
    ArenaMemoryManager documentMemory;
    BoundedDomParser parser(&documentMemory);
    if (!parseXML(parser, input, request.contentType, result))
        return result;
    logDebugFormat("Retrieving the document DOM");
    DOMDocument* document = parser.getDocument();
    logDebugFormat("Enumerating signature nodes");
    const std::vector<DOMElement*> elements = signatureElements(document);
    const int first = chooseSignatures(elements, request, result);
    if (first < 0)
        return result;
    XadesContext xadesContext(false, XmlNames::xades132);
    xadesContext.document = document;
    xadesContext.setPlatform(platform);
    const std::size_t last = endOfSignatures(elements, request, first);
    for (std::size_t i = static_cast<std::size_t>(first); i < last; ++i) {
        if (xadesContext.isCheckedSignature(elements[i]))
            continue;
        SignatureInfo info;
        if (elements[i]->hasAttribute(XMLChText("Id")))
            info.sigId = utf8Text(elements[i]->getAttribute(XMLChText("Id")));
        info.error = checkXadesSignature(elements[i], xadesContext, info) ? 1 : 0;
        result.signatures.push_back(info);
    }
    result.error = ResultCode::Success;
    result.errorMessage.clear();
    return result;
}

bool XmlContext::checkXadesSignature(DOMElement* element, XadesContext& xadesContext, SignatureInfo& info)
{
    XAdES::Signature xades(xadesContext, element);
    const bool watermark = xades.CheckWatermark();
    if (!xades.getSigningTime().empty())
        info.signingTime = signingSeconds(xades.getSigningTime());
    return watermark;
}
