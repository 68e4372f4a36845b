/*
 * Verifies a time-stamp authority's signature on a separately parsed copy, then decides whether
 * its certificate is trusted. Data flows through verify: the element is serialised, parsed under a
 * work budget, accepted by SecureValidation and loaded, and its reference URIs are kept in
 * referenceUris. The later steps go back to the caller's element and depend on that list, so
 * loadCertificate and findTimeStampInfo find nothing acceptable until verify has filled it. The
 * certificate is also kept as state, for the key, the chain check and the caller.
 */
#include "xmlsig/TimeStampAuthoritySignature.h"

#include <ctime>
#include <memory>
#include <optional>
#include <variant>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "crypto/UntrustedXml.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/KeyInfoLookup.h"
#include "xmlsig/QuickSignatureCheck.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/SecureValidation.h"
#include "xmlsig/VerificationURIResolver.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlTimeStampInfo.h"
#include "xmlsig/XmlTimeText.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

// System id of the in-memory copy. The bytes come from the buffer, so nothing is opened under this
// name.
constexpr const char* copyBufferId = "BrevantaXADES";
constexpr int failedCheck = 25;

}  // namespace

TimeStampAuthoritySignature::TimeStampAuthoritySignature() = default;
// Defined here because the header only forward-declares Crypto::Certificate, and unique_ptr needs
// the complete type to delete it.
TimeStampAuthoritySignature::~TimeStampAuthoritySignature() = default;

// Leaves the member null, so getCertificate returns null until loadCertificate finds a certificate
// again.
std::unique_ptr<Crypto::Certificate> TimeStampAuthoritySignature::takeCertificate()
{
    return std::move(certificate);
}

// Compares everything after the "#": with id "TS-1", the URI "#TS-1" matches but "#TS-10" and
// "TS-1" do not.
bool TimeStampAuthoritySignature::referenced(const std::string& id) const
{
    // Without this, a URI of just "#" would match an element that has no Id.
    if (id.empty())
        return false;
    for (const std::string& uri : referenceUris)
        if (!uri.empty() && uri[0] == '#' && uri.compare(1, std::string::npos, id) == 0)
            return true;
    return false;
}

void TimeStampAuthoritySignature::loadCertificate(DOMElement* signature, Crypto::Platform* platform)
{
    const XMLChText dsig(XmlNames::dsig);
    XAdES::ChildIterator keyInfos(signature, dsig, XMLChText("KeyInfo"));
    DOMElement* keyInfo = keyInfos.next();
    // The second next() looks for another KeyInfo: none at all and more than one both end in
    // exception 3.
    if (!keyInfo || keyInfos.next())
        throw XAdES::Exception(3);
    const std::string id = utf8Text(keyInfo->getAttribute(XMLChText("Id")));
    if (id.empty())
        throw XAdES::Exception(3);
    // Ties the certificate to the signed content: a KeyInfo that no reference names is not used as
    // the source of the key.
    if (!referenced(id))
        throw XAdES::Exception(29);
    // Dropped before the lookup, so that an exception below cannot leave the certificate of an
    // earlier signature in place.
    certificate.reset();
    bool searchFlag = false;
    if (platform) {
        // The store is opened only to learn whether the platform has one; it is closed again at
        // the end of this block.
        std::unique_ptr<Crypto::CertStore> store(platform->CreateCertStore());
        searchFlag = store != nullptr;
    }
    // The lookup may find nothing; the member is then null, which verify turns into exception 25.
    certificate.reset(findCertificateForKeyInfo(keyInfo, false, searchFlag));
}

bool TimeStampAuthoritySignature::verify(DOMElement* signature, Crypto::Platform* platform)
{
    std::string serialised;
    XmlContext::writeOutput(signature, nullptr, serialised);
    // A time-stamp service's answer is a document from outside: its work has a budget of its
    // own, unless it comes within a request that has one (the verification of a document that
    // carries the time stamp), whose budget it then shares.
    std::optional<XmlWorkBudget> ownBudget;
    // Declared after ownBudget so that it is destroyed first, while the budget it refers to still
    // exists.
    std::optional<XmlWorkBudget::Scope> budgetScope;
    if (!XmlWorkBudget::current()) {
        ownBudget.emplace(XmlWorkBudget::limitsFor(serialised.size()));
        budgetScope.emplace(*ownBudget);
    }

    // These objects stand outside the try block because copy is used after it: the provider owns
    // copy, and copy points into the parser's document.
    BoundedDomParser parser;
    DOMTreeErrorReporter reporter;
    XSECProvider provider;
    VerificationURIResolver resolver(ReferenceSources::configured());
    provider.setDefaultURIResolver(&resolver);
    DSIGSignature* copy = nullptr;
    try {
        // Must come before parse, since it sets the limits the parser works under; it ends with
        // the try block, before the parser does.
        UntrustedXml guard(parser);
        parser.setErrorHandler(&reporter);
        parser.setDoNamespaces(true);
        // The final false leaves the buffer with serialised, which therefore has to live until the
        // parse is done.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(serialised.data()), serialised.size(), copyBufferId,
                                 false);
        parser.parse(source);
        parser.setErrorHandler(nullptr);
        // The error count is checked as well as the document, because a parse can report errors
        // and still leave a tree behind.
        if (parser.getErrorCount() != 0 || !parser.getDocument() || !parser.getDocument()->getDocumentElement())
            throw XAdES::Exception(failedCheck);
        // The time stamp comes with the document: it may read nothing outside it either.
        const std::variant<SecureValidation::Refusal, ValidatedSignature> checked =
            SecureValidation(ReferenceSources::configured(), false)
                .signature(parser.getDocument()->getDocumentElement());
        if (const auto* refusal = std::get_if<SecureValidation::Refusal>(&checked)) {
            logDebugFormat("Time-stamp authority signature refused: %s", refusal->reason.c_str());
            throw XAdES::Exception(failedCheck);
        }
        copy = std::get<ValidatedSignature>(checked).newSignature(provider);
        // Set before load so that "#id" references can be resolved by attribute name; without a
        // DTD no attribute is declared as an ID.
        copy->setIdByAttributeName(true);
        copy->load();
        // Starts afresh, so that a second verify on this object does not accept Ids named only by
        // the previous signature.
        referenceUris.clear();
        const DSIGReferenceList* references = copy->getReferenceList();
        for (DSIGReferenceList::size_type i = 0; references && i < references->getSize(); ++i)
            referenceUris.push_back(utf8Text(references->item(i)->getURI()));
    } catch (const XAdES::Exception&) {
        // Keeps the code of our own exceptions; anything else becomes 25 below.
        throw;
    } catch (...) {
        parser.setErrorHandler(nullptr);
        throw XAdES::Exception(failedCheck);
    }

    // Needs the URIs collected above. It stands outside the try blocks, so its codes 3 and 29
    // reach the caller unchanged.
    loadCertificate(signature, platform);
    if (!certificate)
        throw XAdES::Exception(failedCheck);
    // The certificate's own platform is preferred, with the caller's as fallback. With neither,
    // key stays null and the check fails with 25.
    Crypto::Platform* keyPlatform = certificate->getPlatform() ? certificate->getPlatform() : platform;
    XSECCryptoKey* key = keyPlatform ? keyPlatform->CreatePublicKeyObject(certificate.get()) : nullptr;
    if (!key)
        throw XAdES::Exception(failedCheck);
    bool valid = false;
    try {
        // The signature object takes ownership of the key, so it is not deleted here.
        copy->setSigningKey(key);
        std::string errors;
        valid = QuickSignatureCheck::verify(*copy, parser.getDocument()->getDocumentElement(), key, errors);
        if (!valid)
            logDebugFormat("Time-stamp authority signature does not verify: %s", errors.c_str());
    } catch (...) {
        throw XAdES::Exception(failedCheck);
    }
    // The chain is looked at only once the signature verifies, so the creation time is not used
    // from a signature that failed.
    return valid && chainsToRoot(signature);
}

bool TimeStampAuthoritySignature::chainsToRoot(DOMElement* signature)
{
    std::time_t at = 0;
    try {
        XmlTimeStampInfo info;
        info.Load(findTimeStampInfo(signature));
        at = utcSeconds(info.creationTime());
    } catch (...) {
        // Without a readable TimeStampInfo the chain is checked now.
    }
    // A creation time that is missing or not after 1970 is passed as 0, the value for a check as
    // of now.
    certificate->Check(false, false, true, at > 0 ? at : 0);
    if (certificate->GetChainCheckResult() != 0) {
        logDebugFormat("Time-stamp authority certificate does not chain to a trusted root");
        return false;
    }
    return true;
}

DOMElement* TimeStampAuthoritySignature::findTimeStampInfo(DOMElement* signature) const
{
    if (referenceUris.empty())
        throw XAdES::Exception(failedCheck);
    XAdES::ChildIterator objects(signature, XMLChText(XmlNames::dsig), XMLChText("Object"));
    // Only the first Object counts; a later one is not tried, even if a reference names it.
    DOMElement* object = objects.next();
    if (!object)
        throw XAdES::Exception(26);
    // An Object without an Id gives empty text, which referenced rejects, so it also ends in 27.
    if (!referenced(utf8Text(object->getAttribute(XMLChText("Id")))))
        throw XAdES::Exception(27);
    XAdES::ChildIterator infos(object, XMLChText(XmlNames::timeStampProtocol), XMLChText("TimeStampInfo"));
    DOMElement* info = infos.first();
    if (!info)
        throw XAdES::Exception(26);
    return info;
}
