/*
 * Builds, reads and checks the time stamp element of a signature in its two forms, XML and RFC
 * 3161. Creation runs through CreateSignatureTimeStamp, then SetCanonicalization and one of the
 * two setters that fill the content element; reading starts with Load, which finds the same parts
 * in an existing element. Verification first calls LocateTimeStampSignature, whose result decides
 * the path: XML signatures go to the authority member, tokens to the RFC 3161 functions. The
 * member pointers refer to nodes of the context's document, and the context supplies the signature
 * value being stamped.
 */
#include "xmlsig/SignatureTimeStamp.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/Certificate.h"
#include "crypto/RFC3161.h"
#include "signing/Base64.h"
#include "signing/UniqueNames.h"
#include "xmlsig/AlgorithmUris.h"
#include "xmlsig/CanonicalSignatureValue.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XadesSiblingIterator.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

constexpr int inclusive = 1;
constexpr int exclusive = 3;
// The outer element and HashDataInfo are written with this prefix whatever the context uses, while
// the content element takes the context's prefix. Both stand for the same namespace, and Load
// searches by namespace and local name, so the mix does not disturb it.
constexpr const char* alwaysXadesPrefix = "xades";

DOMElement* newElement(DOMDocument* document, const char* ns, const std::string& prefix, const char* localName)
{
    return document->createElementNS(XMLChText(ns), XMLChText(qualifiedName(prefix.c_str(), localName)));
}

}  // namespace

SignatureTimeStamp::SignatureTimeStamp(XadesContext& context) : context(context) {}

SignatureTimeStamp::SignatureTimeStamp(XadesContext& context, DOMElement* element) : context(context), element(element)
{
}

SignatureTimeStamp::~SignatureTimeStamp() = default;

std::unique_ptr<Crypto::Certificate> SignatureTimeStamp::takeCertificate()
{
    return authority.takeCertificate();
}

std::string SignatureTimeStamp::xadesPrefix() const
{
    return context.xadesPrefix;
}

DOMElement* SignatureTimeStamp::CreateSignatureTimeStamp(int* counter, bool rfc3161, bool useGuid)
{
    DOMDocument* document = context.document;
    if (!document || !context.signatureValueElement)
        throw XAdES::Exception(100, "SignatureTimeStamp::CreateSignatureTimeStamp");
    if (!rfc3161) {
        hashDataInfo = newElement(document, XmlNames::xades132, alwaysXadesPrefix, "HashDataInfo");
        const XMLChText idName("Id");
        // An Id that is already there is kept, since other references may point to it. Only a
        // signature value without one is changed, and Target is then built from the same string:
        // SignatureValue-7 gives #SignatureValue-7.
        std::string id = utf8Text(context.signatureValueElement->getAttribute(idName));
        if (id.empty()) {
            // Stands in when the caller passes no counter; numbering then starts from 0 on each
            // call, and the advanced value is dropped.
            int unused = 0;
            id = useGuid ? "SignatureValue-" + newUuid()
                         : makeUniqueId(document, "SignatureValue-", counter ? *counter : unused);
            context.signatureValueElement->setAttribute(idName, XMLChText(id));
        }
        hashDataInfo->setAttribute(XMLChText("Target"), XMLChText("#" + id));
    }
    content = newElement(document, XmlNames::xades132, context.xadesPrefix,
                         rfc3161 ? "EncapsulatedTimeStamp" : "XMLTimeStamp");
    // The context is given the content element as well, so it has to be set again whenever a new
    // one is created.
    context.timeStampContent = content;
    encapsulatedTimeStamp = rfc3161 ? content : nullptr;
    element = newElement(document, XmlNames::xades132, alwaysXadesPrefix, "SignatureTimeStamp");
    if (hashDataInfo)
        element->appendChild(hashDataInfo);
    element->appendChild(content);
    return element;
}

// Call this after CreateSignatureTimeStamp or with an existing element: without an element only
// the code is recorded, and no CanonicalizationMethod is written. Inclusive is expressed by having
// no such element, which matches the default Load assumes when it finds none.
void SignatureTimeStamp::SetCanonicalization(int code)
{
    canonicalization = code;
    if (!element)
        return;
    if (canonicalizationMethod) {
        if (code == inclusive) {
            try {
                // removeChild only detaches the node; release hands it back to the document. The
                // pointer is cleared below because the node must not be used afterwards, and a
                // later call with the exclusive code then creates a new one.
                element->removeChild(canonicalizationMethod)->release();
            } catch (...) {
                // Already gone: nothing to remove.
            }
            canonicalizationMethod = nullptr;
        } else {
            canonicalizationMethod->setAttribute(XMLChText("Algorithm"), DSIGConstants::s_unicodeStrURIEXC_C14N_NOC);
        }
        return;
    }
    if (code != exclusive)
        return;
    canonicalizationMethod = newElement(context.document, XmlNames::dsig, context.dsPrefix, "CanonicalizationMethod");
    canonicalizationMethod->setAttribute(XMLChText("Algorithm"), DSIGConstants::s_unicodeStrURIEXC_C14N_NOC);
    // The method has to come first, because Load looks for the remaining parts among the siblings
    // after it. On an element without children the reference node is null, and insertBefore then
    // appends.
    element->insertBefore(canonicalizationMethod, element->getFirstChild());
}

void SignatureTimeStamp::SetXMLTimeStamp(DOMElement* signature)
{
    if (content && signature)
        content->appendChild(signature);
}

// Adds a text node and does not replace text already present, so call it once per content element.
// An empty string, or a call before there is a content element, changes nothing.
void SignatureTimeStamp::SetEncapsulatedTimeStamp(std::string base64)
{
    if (content && !base64.empty())
        content->appendChild(context.document->createTextNode(XMLChText(base64)));
}

void SignatureTimeStamp::Load()
{
    if (!element || !context.document || !context.signatureValueElement)
        throw XAdES::Exception(100, "SignatureTimeStamp::Load");
    const XMLChText dsig(XmlNames::dsig);
    const XMLChText xades(XmlNames::xades132);
    // State from an earlier load or creation is cleared first, so that a throw further down does
    // not leave pointers to the previous parts. Without a CanonicalizationMethod the code stays
    // inclusive.
    canonicalizationMethod = nullptr;
    hashDataInfo = nullptr;
    content = nullptr;
    encapsulatedTimeStamp = nullptr;
    canonicalization = inclusive;

    XAdES::ChildIterator canonicalizations(element, dsig, XMLChText("CanonicalizationMethod"));
    DOMNode* after = nullptr;  // the walk continues after this node
    if (DOMElement* method = canonicalizations.first()) {
        const XMLCh* algorithm = method->getAttribute(XMLChText("Algorithm"));
        if (!algorithm || !*algorithm)
            throw XAdES::Exception(12);
        canonicalizationMethod = method;
        canonicalization = canonicalizationCode(algorithm);
        after = method;
    }

    // The RFC 3161 form: an EncapsulatedTimeStamp where the HashDataInfo would stand.
    auto firstAfter = [&](const char* localName) -> DOMElement* {
        // With a CanonicalizationMethod the search covers the siblings after it; without one it
        // starts at the element's children.
        if (after) {
            XAdES::SiblingIterator next(after, xades, XMLChText(localName));
            return next.first();
        }
        XAdES::ChildIterator first(element, xades, XMLChText(localName));
        return first.first();
    };
    // This form is tried first and ends the load: hashDataInfo stays null, and the checks for
    // HashDataInfo and XMLTimeStamp below apply to the XML form only.
    if (DOMElement* encapsulated = firstAfter("EncapsulatedTimeStamp")) {
        content = encapsulated;
        encapsulatedTimeStamp = encapsulated;
        return;
    }
    hashDataInfo = firstAfter("HashDataInfo");
    if (!hashDataInfo)
        throw XAdES::Exception(10);
    XAdES::SiblingIterator moreHashDataInfo(hashDataInfo, xades, XMLChText("HashDataInfo"));
    if (moreHashDataInfo.next())
        throw XAdES::Exception(11);
    XAdES::SiblingIterator timeStamps(hashDataInfo, xades, XMLChText("XMLTimeStamp"));
    content = timeStamps.first();
    if (!content)
        throw XAdES::Exception(12);
    XAdES::SiblingIterator moreTimeStamps(content, xades, XMLChText("XMLTimeStamp"));
    if (moreTimeStamps.next())
        throw XAdES::Exception(13);
}

void SignatureTimeStamp::LocateTimeStampSignature()
{
    if (!element || !content)
        return;
    timeStampSignature = nullptr;
    encapsulatedTimeStamp = nullptr;
    // The form is decided from the content element's own name and namespace, so this works equally
    // after CreateSignatureTimeStamp and after Load. At most one of the two pointers is set on
    // return, and callers use that to choose their path.
    if (utf8Text(content->getLocalName()) == "EncapsulatedTimeStamp" &&
        utf8Text(content->getNamespaceURI()) == XmlNames::xades132) {
        encapsulatedTimeStamp = content;
        return;
    }
    XAdES::ChildIterator signatures(content, XMLChText(XmlNames::dsig), XMLChText("Signature"));
    timeStampSignature = signatures.first();
    if (!timeStampSignature)
        throw XAdES::Exception(3);
    context.addCheckedSignature(timeStampSignature);
}

void SignatureTimeStamp::LoadTimeStampCertificate(Crypto::Platform* platform)
{
    // Uses timeStampSignature as it stands and does not search for it, so LocateTimeStampSignature
    // has to run first.
    authority.loadCertificate(timeStampSignature, platform);
}

std::vector<unsigned char> SignatureTimeStamp::encapsulatedToken() const
{
    return encapsulatedTimeStamp ? base64Decode(utf8Text(encapsulatedTimeStamp->getTextContent()))
                                 : std::vector<unsigned char>();
}

bool SignatureTimeStamp::verifyEncapsulated()
{
    const std::vector<unsigned char> token = encapsulatedToken();
    int hashType = 0;
    std::vector<unsigned char> imprint;
    if (!readTimeStampImprint(token, hashType, imprint)) {
        logDebugFormat("RFC 3161 time stamp: the token does not decode");
        return false;
    }
    // The token says which hash it used, and the signature value is digested here with that same
    // hash and the canonicalization in force. Handing over this digest, not the imprint read from
    // the token, is what ties the token to this particular signature.
    const std::vector<unsigned char> digest = signatureValueDigest(context, hashType, canonicalization);
    std::string error;
    if (digest.empty() || !verifyTimeStampToken(token, digest, &error)) {
        logDebugFormat("RFC 3161 time stamp: %s", digest.empty() ? "no digest" : error.c_str());
        return false;
    }
    return true;
}

bool SignatureTimeStamp::VerifyTokenSignature()
{
    LocateTimeStampSignature();
    const std::vector<unsigned char> token = encapsulatedToken();
    int hashType = 0;
    std::vector<unsigned char> imprint;
    std::string error;
    // The token's own imprint is passed as the expected digest, so the result says nothing about
    // which data was stamped. That comparison is left to the caller.
    if (!readTimeStampImprint(token, hashType, imprint) || !verifyTimeStampToken(token, imprint, &error)) {
        logDebugFormat("RFC 3161 time stamp: %s", error.empty() ? "the token does not decode" : error.c_str());
        return false;
    }
    return true;
}

bool SignatureTimeStamp::VerifyTimeStampSignature(Crypto::Platform* platform)
{
    LocateTimeStampSignature();
    if (encapsulatedTimeStamp)
        return verifyEncapsulated();
    // Reached with a null pointer when there was no element or content to search; an XMLTimeStamp
    // without a signature has already thrown 3 in LocateTimeStampSignature.
    if (!timeStampSignature)
        throw XAdES::Exception(25);
    return authority.verify(timeStampSignature, platform);
}

DOMElement* SignatureTimeStamp::FindTimeStampInfo()
{
    // Searches only when no signature has been located yet. For the RFC 3161 form the pointer
    // stays null after the search, so the call ends with 25.
    if (!timeStampSignature)
        LocateTimeStampSignature();
    if (!timeStampSignature)
        throw XAdES::Exception(25);
    return authority.findTimeStampInfo(timeStampSignature);
}
