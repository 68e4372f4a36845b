#include "xmlsig/QuickSignatureCheck.h"

#include <memory>
#include <string>
#include <vector>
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
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>
#include <xsec/framework/XSECAlgorithmMapper.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>
#include <xsec/transformers/TXFMSB.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "xmlsig/CanonicalDigest.h"
#include "xmlsig/DocumentCanonicalizer.h"
#include "xmlsig/EnvelopedDigest.h"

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

// Whether a reference's digest matches, computed by our canonicalizer where it covers the
// reference and by the library otherwise.
bool referenceMatches(DOMElement* signatureElement, const DSIGReference& reference)
{
    DSIGTransformC14n* canonicalization = nullptr;
    if (EnvelopedDigest::isWholeDocument(reference, canonicalization))
        return digestMatches(reference, EnvelopedDigest::compute(signatureElement, reference, canonicalization));
    std::vector<XMLByte> digest;
    if (const DOMElement* target = referencedElement(signatureElement->getOwnerDocument(), reference, canonicalization))
        digest = CanonicalDigest::compute(
            reference.getAlgorithmURI(), canonicalization,
            [&](DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink) {
                return canonicalizer.writeSubtree(target, sink);
            });
    return digest.empty() ? reference.checkHash() : digestMatches(reference, digest);
}

struct C14nForm {
    const XMLCh* uri;
    bool exclusive;
    bool comments;
    bool onedotone;
};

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
        {DSIGConstants::s_unicodeStrURIC14N_NOC, false, false, false},
        {DSIGConstants::s_unicodeStrURIC14N_COM, false, true, false},
        {DSIGConstants::s_unicodeStrURIEXC_C14N_NOC, true, false, false},
        {DSIGConstants::s_unicodeStrURIEXC_C14N_COM, true, true, false},
        {DSIGConstants::s_unicodeStrURIC14N11_NOC, false, false, true},
        {DSIGConstants::s_unicodeStrURIC14N11_COM, false, true, true},
    };
    for (const C14nForm& candidate : forms)
        if (XMLString::equals(algorithm->getNodeValue(), candidate.uri)) {
            form = candidate;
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

// The signature value checked against the SignedInfo as DSIGSignature::verifySignatureOnly()
// checks it, with the SignedInfo canonicalised and digested once: the library does both twice,
// the first time for a debugging sink only. HMAC signatures (whose output length the library
// checks first) and anything unusual go to the library.
bool signedInfoVerifies(const DSIGSignature& signature, DOMElement* signatureElement, const XSECCryptoKey* key)
{
    const XMLCh* method = signature.getAlgorithmURI();
    DOMNode* signedInfo = firstElementChild(signatureElement);
    const XSECAlgorithmHandler* handler =
        method ? XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(method) : nullptr;
    C14nForm form{};
    if (!key || isHmac(method) || !signedInfo || !handler || !signedInfoCanonicalization(signedInfo, form))
        return signature.verifySignatureOnly();
    const XMLCh* value = signature.getSignatureValue();
    if (!value)
        return false;
    DOMDocument* document = signatureElement->getOwnerDocument();
    const std::unique_ptr<char, void (*)(char*)> text(XMLString::transcode(value),
                                                      [](char* p) { XMLString::release(&p); });
    if (!form.comments && !form.onedotone) {
        // Our canonicalizer's bytes, handed to the library's hash and key as its own would be.
        std::string canonical;
        DocumentCanonicalizer canonicalizer(form.exclusive ? DocumentCanonicalizer::Method::Exclusive
                                                           : DocumentCanonicalizer::Method::Inclusive);
        if (!canonicalizer.writeSubtree(
                signedInfo, [&](const char* bytes, std::size_t length) { canonical.append(bytes, length); }))
            return signature.verifySignatureOnly();
        safeBuffer bytes;
        bytes.sbMemcpyIn(canonical.data(), canonical.size());
        auto* start = new TXFMSB(document);
        TXFMChain chain(start);
        start->setInput(bytes, static_cast<unsigned int>(canonical.size()));
        return handler->verifyBase64Signature(&chain, method, text.get(), 0, key);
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
    if (form.exclusive)
        canonical->setExclusive();
    if (form.onedotone)
        canonical->setInclusive11();
    return handler->verifyBase64Signature(&chain, method, text.get(), 0, key);
}

}  // namespace

bool QuickSignatureCheck::confirmsValid(DSIGSignature& signature, DOMElement* signatureElement,
                                        const XSECCryptoKey* key)
{
    try {
        const DSIGReferenceList* references = signature.getReferenceList();
        if (!references || !signatureElement || !signatureElement->getParentNode())
            return false;
        for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i) {
            const DSIGReference* reference = references->item(i);
            if (reference->isManifest() || !referenceMatches(signatureElement, *reference))
                return false;
        }
        return signedInfoVerifies(signature, signatureElement, key);
    } catch (...) {
        return false;
    }
}
