#include "xmlsig/QuickSignatureCheck.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/dsig/DSIGTransformXPath.hpp>
#include <xsec/dsig/DSIGTransformXPathFilter.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/XSECKeyInfoResolver.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>
#include <xsec/framework/XSECAlgorithmMapper.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>
#include <xsec/transformers/TXFMSB.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "crypto/UntrustedXml.h"
#include "xmlsig/CanonicalDigest.h"
#include "xmlsig/DocumentCanonicalizer.h"
#include "xmlsig/EnvelopedDigest.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XPathSelection.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

bool digestMatches(const DSIGReference& reference, const std::vector<XMLByte>& digest)
{
    if (digest.empty())
        return false;
    std::vector<XMLByte> stored(XSECPlatformUtils::g_cryptoProvider->getMaxHashSize());
    stored.resize(reference.readHash(stored.data(), static_cast<unsigned int>(stored.size())));
    return stored == digest;
}

// The first child of `parent` that is an element, past text and comments, as the library
// reads the signature's parts.
DOMNode* firstElementChild(const DOMNode* parent)
{
    DOMNode* child = parent->getFirstChild();
    while (child && child->getNodeType() != DOMNode::ELEMENT_NODE)
        child = child->getNextSibling();
    return child;
}

// The element a same-document reference "#name" points to when the reference has no transform
// or one canonicalization (then in `canonicalization`), found where the library looks first:
// the document's table of Ids. Null for any other reference, or when the table does not know
// the name (the library then searches the tree by attribute names, which is left to it).
const DOMElement* referencedElement(const DOMDocument* document, const DSIGReference& reference,
                                    DSIGTransformC14n*& canonicalization)
{
    static const XMLCh xpointer[] = {chLatin_x, chLatin_p, chLatin_o, chLatin_i, chLatin_n,
                                     chLatin_t, chLatin_e, chLatin_r, chNull};
    canonicalization = nullptr;
    const XMLCh* uri = reference.getURI();
    if (!uri || uri[0] != chPound || uri[1] == chNull || XMLString::compareNString(uri + 1, xpointer, 8) == 0)
        return nullptr;
    const DSIGTransformList* transforms = reference.getTransforms();
    if (transforms && transforms->getSize() > 0) {
        if (transforms->getSize() > 1)
            return nullptr;
        canonicalization = dynamic_cast<DSIGTransformC14n*>(transforms->item(0));
        if (!canonicalization)
            return nullptr;
    }
    return document->getElementById(uri + 1);
}

// What our own digest of a reference says.
enum class OwnDigest {
    Matches,
    Differs,
    NotOurs,     // a shape our canonicalizer does not cover: the library digests it
    OverBudget,  // finding its XPath selection passed the request's work budget
};

OwnDigest compared(const DSIGReference& reference, const std::vector<XMLByte>& digest)
{
    const XmlWorkBudget* budget = XmlWorkBudget::current();
    if (budget && budget->exhausted())
        return OwnDigest::OverBudget;
    if (digest.empty())
        return OwnDigest::NotOurs;
    return digestMatches(reference, digest) ? OwnDigest::Matches : OwnDigest::Differs;
}

// The reference's digest made by our canonicalizer where it covers the reference: the whole
// document without the signature, an element the table of Ids names, or what the XPath forms
// select (`element`, the Reference element, null when not known).
OwnDigest ownDigest(DOMElement* signatureElement, const DSIGReference& reference, const DOMElement* element)
{
    DSIGTransformC14n* canonicalization = nullptr;
    if (EnvelopedDigest::isWholeDocument(reference, canonicalization))
        return compared(reference, EnvelopedDigest::compute(signatureElement, reference, canonicalization));
    const DOMDocument* document = signatureElement->getOwnerDocument();
    if (const DOMElement* target = referencedElement(document, reference, canonicalization))
        return compared(reference, CanonicalDigest::compute(reference.getAlgorithmURI(), canonicalization,
                                                            [&](DocumentCanonicalizer& canonicalizer,
                                                                const DocumentCanonicalizer::Sink& sink) {
                                                                return canonicalizer.writeSubtree(target, sink);
                                                            }));
    if (!element)
        return OwnDigest::NotOurs;
    const XMLCh* uri = reference.getURI();
    const DOMElement* apex = uri && uri[0] == chPound ? document->getElementById(uri + 1) : nullptr;
    const XPathSelection selection = XPathSelection::of(element, apex);
    if (selection.outcome == XPathSelection::Outcome::OverBudget)
        return OwnDigest::OverBudget;
    if (selection.outcome != XPathSelection::Outcome::Covered)
        return OwnDigest::NotOurs;
    // A canonicalization, if any, is the last transform.
    const DSIGTransformList* transforms = reference.getTransforms();
    const std::size_t count = transforms ? transforms->getSize() : 0;
    canonicalization = count ? dynamic_cast<DSIGTransformC14n*>(transforms->item(count - 1)) : nullptr;
    return compared(reference, CanonicalDigest::compute(
                                   reference.getAlgorithmURI(), canonicalization,
                                   [&](DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink) {
                                       return selection.apex
                                                  ? canonicalizer.writeSubtree(selection.apex, selection.left, sink)
                                                  : canonicalizer.write(document, selection.left, sink);
                                   }));
}

bool hasXPath(const DSIGReference& reference)
{
    const DSIGTransformList* transforms = reference.getTransforms();
    for (DSIGTransformList::size_type i = 0; transforms && i < transforms->getSize(); ++i)
        if (dynamic_cast<DSIGTransformXPath*>(transforms->item(i)) ||
            dynamic_cast<DSIGTransformXPathFilter*>(transforms->item(i)))
            return true;
    return false;
}

// The library's digest check, its XPath engine's nodes charged first; false (and `overBudget`)
// when they do not fit the work budget.
bool libraryMatches(const DSIGReference& reference, const DOMDocument* document, bool& overBudget)
{
    if (hasXPath(reference) &&
        !XmlWorkBudget::chargeCurrent(XmlWorkBudget::Work::XPathNodes, XPathSelection::engineNodes(document))) {
        overBudget = true;
        return false;
    }
    return reference.checkHash();
}

// The Reference elements of the SignedInfo in the order the library lists them; empty when
// they do not pair with its list one to one.
std::vector<const DOMElement*> referenceElements(const DOMElement* signatureElement,
                                                 const DSIGReferenceList& references)
{
    static const XMLCh referenceName[] = {chLatin_R, chLatin_e, chLatin_f, chLatin_e, chLatin_r,
                                          chLatin_e, chLatin_n, chLatin_c, chLatin_e, chNull};
    std::vector<const DOMElement*> elements;
    const DOMElement* signedInfo = signatureElement->getFirstElementChild();
    for (const DOMElement* child = signedInfo ? signedInfo->getFirstElementChild() : nullptr; child;
         child = child->getNextElementSibling())
        if (XMLString::equals(child->getLocalName(), referenceName) &&
            XMLString::equals(child->getNamespaceURI(), DSIGConstants::s_unicodeStrURIDSIG))
            elements.push_back(child);
    if (elements.size() != references.getSize())
        return {};
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const DOMAttr* uri = elements[i]->getAttributeNode(u"URI");
        const XMLCh* listed = references.item(i)->getURI();
        if ((uri == nullptr) != (listed == nullptr) || (uri && !XMLString::equals(uri->getValue(), listed)))
            return {};
    }
    return elements;
}

// The references of a list checked as the library checks them, with its messages: each digest,
// then a Manifest's own list; our digest where our canonicalizer covers the reference.
bool referencesVerify(DOMElement* signatureElement, const DSIGReferenceList* references,
                      const std::vector<const DOMElement*>& elements, std::string& errors, bool& overBudget)
{
    for (DSIGReferenceList::size_type i = 0; references && i < references->getSize(); ++i) {
        const DSIGReference& reference = *references->item(i);
        bool matches = false;
        switch (ownDigest(signatureElement, reference, i < elements.size() ? elements[i] : nullptr)) {
            case OwnDigest::Matches:
                matches = true;
                break;
            case OwnDigest::Differs:
                break;
            case OwnDigest::OverBudget:
                overBudget = true;
                break;
            case OwnDigest::NotOurs:
                matches = libraryMatches(reference, signatureElement->getOwnerDocument(), overBudget);
                break;
        }
        // The first Reference that fails ends the check: the digests after it would only be
        // more work for the same verdict.
        if (!matches) {
            errors += "Reference URI=\"" + utf8Text(reference.getURI()) + "\" failed to verify\n";
            return false;
        }
        if (reference.isManifest() &&
            !referencesVerify(signatureElement, reference.getManifestReferenceList(), {}, errors, overBudget))
            return false;
    }
    return true;
}

struct C14nForm {
    const XMLCh* uri;
    bool exclusive;
    bool comments;
    bool onedotone;
    // The exclusive method's InclusiveNamespaces PrefixList, which the library's own check of
    // the SignedInfo leaves out.
    std::string prefixes;
};

// The PrefixList of the InclusiveNamespaces element in an exclusive canonicalization's method.
std::string prefixList(const DOMNode* method)
{
    static const XMLCh inclusiveNamespaces[] = {
        chLatin_I, chLatin_n, chLatin_c, chLatin_l, chLatin_u, chLatin_s, chLatin_i, chLatin_v, chLatin_e, chLatin_N,
        chLatin_a, chLatin_m, chLatin_e, chLatin_s, chLatin_p, chLatin_a, chLatin_c, chLatin_e, chLatin_s, chNull};
    for (const DOMNode* child = method->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() != DOMNode::ELEMENT_NODE ||
            !XMLString::equals(child->getLocalName(), inclusiveNamespaces) ||
            !XMLString::equals(child->getNamespaceURI(), DSIGConstants::s_unicodeStrURIEXC_C14N_NOC))
            continue;
        return utf8Text(static_cast<const DOMElement*>(child)->getAttribute(u"PrefixList"));
    }
    return {};
}

// The SignedInfo's canonicalization as the library reads it from its CanonicalizationMethod;
// false for a method it does not know (the library then refuses the signature).
bool signedInfoCanonicalization(const DOMNode* signedInfo, C14nForm& form)
{
    const DOMNode* method = firstElementChild(signedInfo);
    const DOMNamedNodeMap* attributes = method ? method->getAttributes() : nullptr;
    const DOMNode* algorithm = attributes ? attributes->getNamedItem(u"Algorithm") : nullptr;
    if (!algorithm)
        return false;
    const C14nForm forms[] = {
        {DSIGConstants::s_unicodeStrURIC14N_NOC, false, false, false, {}},
        {DSIGConstants::s_unicodeStrURIC14N_COM, false, true, false, {}},
        {DSIGConstants::s_unicodeStrURIEXC_C14N_NOC, true, false, false, {}},
        {DSIGConstants::s_unicodeStrURIEXC_C14N_COM, true, true, false, {}},
        {DSIGConstants::s_unicodeStrURIC14N11_NOC, false, false, true, {}},
        {DSIGConstants::s_unicodeStrURIC14N11_COM, false, true, true, {}},
    };
    for (const C14nForm& candidate : forms)
        if (XMLString::equals(algorithm->getNodeValue(), candidate.uri)) {
            form = candidate;
            if (form.exclusive)
                form.prefixes = prefixList(method);
            return true;
        }
    return false;
}

bool isHmac(const XMLCh* uri)
{
    for (const XMLCh* hmac : {DSIGConstants::s_unicodeStrURIHMAC_SHA1, DSIGConstants::s_unicodeStrURIHMAC_SHA224,
                              DSIGConstants::s_unicodeStrURIHMAC_SHA256, DSIGConstants::s_unicodeStrURIHMAC_SHA384,
                              DSIGConstants::s_unicodeStrURIHMAC_SHA512})
        if (XMLString::equals(uri, hmac))
            return true;
    return false;
}

// The HMACOutputLength under the SignatureMethod (the SignedInfo's second element), zero when
// none is given.
unsigned int hmacOutputLength(const DOMNode* signedInfo)
{
    static const XMLCh name[] = {chLatin_H, chLatin_M, chLatin_A, chLatin_C, chLatin_O, chLatin_u,
                                 chLatin_t, chLatin_p, chLatin_u, chLatin_t, chLatin_L, chLatin_e,
                                 chLatin_n, chLatin_g, chLatin_t, chLatin_h, chNull};
    const DOMNode* method = firstElementChild(signedInfo);
    while ((method = method ? method->getNextSibling() : nullptr) && method->getNodeType() != DOMNode::ELEMENT_NODE) {
    }
    for (const DOMNode* child = method ? method->getFirstChild() : nullptr; child; child = child->getNextSibling())
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(child->getLocalName(), name)) {
            const std::string text = utf8Text(child->getTextContent());
            return static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 10));
        }
    return 0;
}

// The key the signature's KeyInfo resolver finds, handed to the signature, which owns it; the
// library's exception when there is none.
const XSECCryptoKey* resolvedKey(DSIGSignature& signature)
{
    const XSECKeyInfoResolver* resolver = signature.getKeyInfoResolver();
    XSECCryptoKey* key = resolver ? resolver->resolveKey(signature.getKeyInfoList()) : nullptr;
    if (!key)
        throw XSECException(XSECException::SigVfyError,
                            "DSIGSignature::verify() - no verification key loaded and cannot determine from "
                            "KeyInfoResolver");
    signature.setSigningKey(key);
    return key;
}

// The signature value checked against the SignedInfo as DSIGSignature::verifySignatureOnly()
// checks it, with the SignedInfo canonicalised and digested once (the library does both
// twice, the first time for a debugging sink only) and with the prefix list of an exclusive
// canonicalization, which the library leaves out. Without a prefix list, HMAC signatures and a
// key still to be found go to the library, as does anything unusual.
bool signedInfoVerifies(DSIGSignature& signature, DOMElement* signatureElement, const XSECCryptoKey* key)
{
    const XMLCh* method = signature.getAlgorithmURI();
    DOMNode* signedInfo = firstElementChild(signatureElement);
    const XSECAlgorithmHandler* handler =
        method ? XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(method) : nullptr;
    C14nForm form{};
    if (!signedInfo || !handler || !signedInfoCanonicalization(signedInfo, form))
        return signature.verifySignatureOnly();
    const bool listed = !form.prefixes.empty();
    if (!listed && (!key || isHmac(method)))
        return signature.verifySignatureOnly();
    unsigned int outputLength = 0;
    if (isHmac(method)) {
        outputLength = hmacOutputLength(signedInfo);
        if (outputLength > 0 && outputLength < 80)
            throw XSECException(XSECException::SigVfyError, "DSIGSignature::verify() - HMACOutputLength is unsafe");
    }
    if (!key)
        key = resolvedKey(signature);
    const XMLCh* value = signature.getSignatureValue();
    if (!value)
        return false;
    DOMDocument* document = signatureElement->getOwnerDocument();
    const std::unique_ptr<char, void (*)(char*)> text(XMLString::transcode(value),
                                                      [](char* p) { XMLString::release(&p); });
    if (!form.comments && !form.onedotone) {
        // Our canonicalizer's bytes, handed to the library's hash and key as its own would be.
        std::string canonical;
        DocumentCanonicalizer canonicalizer(
            form.exclusive ? DocumentCanonicalizer::Method::Exclusive : DocumentCanonicalizer::Method::Inclusive,
            form.prefixes);
        if (canonicalizer.writeSubtree(
                signedInfo, [&](const char* bytes, std::size_t length) { canonical.append(bytes, length); })) {
            safeBuffer bytes;
            bytes.sbMemcpyIn(canonical.data(), canonical.size());
            auto* start = new TXFMSB(document);
            TXFMChain chain(start);
            start->setInput(bytes, static_cast<unsigned int>(canonical.size()));
            return handler->verifyBase64Signature(&chain, method, text.get(), outputLength, key);
        }
    }
    auto* start = new TXFMDocObject(document);
    TXFMChain chain(start);
    start->setInput(document, signedInfo);
    auto* canonical = new TXFMC14n(document);
    chain.appendTxfm(canonical);
    if (form.comments)
        canonical->activateComments();
    else
        canonical->stripComments();
    if (form.exclusive && listed) {
        safeBuffer prefixes;
        prefixes.sbStrcpyIn(form.prefixes.c_str());
        canonical->setExclusive(prefixes);
    } else if (form.exclusive) {
        canonical->setExclusive();
    }
    if (form.onedotone)
        canonical->setInclusive11();
    return handler->verifyBase64Signature(&chain, method, text.get(), outputLength, key);
}

}  // namespace

bool QuickSignatureCheck::confirmsValid(DSIGSignature& signature, DOMElement* signatureElement,
                                        const XSECCryptoKey* key)
{
    try {
        std::string errors;
        return signatureElement && signatureElement->getParentNode() &&
               verify(signature, signatureElement, key, errors);
    } catch (...) {
        return false;
    }
}

bool QuickSignatureCheck::verify(DSIGSignature& signature, DOMElement* signatureElement, const XSECCryptoKey* key,
                                 std::string& errors)
{
    errors.clear();
    const DSIGReferenceList* references = signature.getReferenceList();
    bool overBudget = false;
    bool valid = referencesVerify(
        signatureElement, references,
        references ? referenceElements(signatureElement, *references) : std::vector<const DOMElement*>(), errors,
        overBudget);
    const XmlWorkBudget* budget = XmlWorkBudget::current();
    if (overBudget && budget)
        errors += std::string(UntrustedXml::refusalLead) + budget->reason() + "\n";
    // The signature value is checked once every digest matched.
    if (valid && !signedInfoVerifies(signature, signatureElement, key)) {
        errors += "Validation of <SignedInfo> failed";
        valid = false;
    }
    return valid;
}
