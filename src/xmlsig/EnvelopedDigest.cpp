/*
 * Computes the digest of a reference to the whole document with its own signature left out.
 * isWholeDocument comes first: it recognises such a reference and gives back the canonicalization
 * that compute needs. compute first tries ownDigest, which names the signature as the element to
 * skip while the canonical bytes are written. An empty answer sends it on to a chain of library
 * transformers, for which the signature element is really taken out of the tree until compute
 * returns, so nothing else may use the document meanwhile.
 */
#include "xmlsig/EnvelopedDigest.h"

#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformEnvelope.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>
#include <xsec/framework/XSECAlgorithmMapper.hpp>
#include <xsec/transformers/TXFMBase.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "xmlsig/CanonicalDigest.h"

using namespace xercesc;

namespace {

// Takes an element out of its parent for its lifetime and puts it back where it was.
class DetachedElement {
public:
    // Parent and next sibling are read before the removal, which clears both in the element. The
    // element must have a parent.
    explicit DetachedElement(DOMElement* element)
        : element(element), parent(element->getParentNode()), next(element->getNextSibling())
    {
        parent->removeChild(element);
    }
    // A null next, for an element that was the last child, makes insertBefore append, so that
    // place is restored too.
    ~DetachedElement() { parent->insertBefore(element, next); }
    DetachedElement(const DetachedElement&) = delete;
    DetachedElement& operator=(const DetachedElement&) = delete;

private:
    DOMElement* element;
    DOMNode* parent;
    DOMNode* next;
};

// The digest of the canonical document without the signature, hashed as it is written; empty
// when our canonicalizer or digest does not cover the reference.
std::vector<XMLByte> ownDigest(DOMElement* signatureElement, const DSIGReference& reference,
                               const DSIGTransformC14n* canonicalization)
{
    return CanonicalDigest::compute(reference.getAlgorithmURI(), canonicalization,
                                    [&](DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink) {
                                        return canonicalizer.write(signatureElement->getOwnerDocument(),
                                                                   signatureElement, sink);
                                    });
}

}  // namespace

bool EnvelopedDigest::isWholeDocument(const DSIGReference& reference, DSIGTransformC14n*& canonicalization)
{
    canonicalization = nullptr;
    const XMLCh* uri = reference.getURI();
    // An absent URI (null) is refused while an empty one passes; "#id" names a part of the
    // document and fails here.
    if (!uri || *uri != 0 || reference.isManifest())
        return false;
    const DSIGTransformList* transforms = reference.getTransforms();
    if (!transforms || transforms->getSize() == 0 || transforms->getSize() > 2)
        return false;
    if (!dynamic_cast<DSIGTransformEnvelope*>(transforms->item(0)))
        return false;
    // With one transform canonicalization stays null, which compute takes as the default; a second
    // transform of another kind, such as an XPath, refuses the reference.
    if (transforms->getSize() == 2) {
        canonicalization = dynamic_cast<DSIGTransformC14n*>(transforms->item(1));
        if (!canonicalization)
            return false;
    }
    return true;
}

std::vector<XMLByte> EnvelopedDigest::compute(DOMElement* signatureElement, const DSIGReference& reference,
                                              DSIGTransformC14n* canonicalization)
{
    std::vector<XMLByte> own = ownDigest(signatureElement, reference, canonicalization);
    if (!own.empty())
        return own;
    DOMDocument* document = signatureElement->getOwnerDocument();
    // Declared before the chain, so the chain is destroyed first and the element goes back
    // afterwards, on the early return and on an exception as well.
    const DetachedElement detached(signatureElement);
    static const XMLCh empty[] = {chNull};
    TXFMChain chain(DSIGReference::getURIBaseTXFM(document, empty, nullptr));
    if (canonicalization)
        canonicalization->appendTransformer(&chain);
    // The hash needs bytes: a chain that still ends in DOM nodes gets the default
    // canonicalization.
    if (chain.getLastTxfm()->getOutputType() == TXFMBase::DOM_NODES) {
        auto* c14n = new TXFMC14n(document);
        chain.appendTxfm(c14n);
    }
    const XSECAlgorithmHandler* handler =
        XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(reference.getAlgorithmURI());
    if (!handler || !handler->appendHashTxfm(&chain, reference.getAlgorithmURI()))
        return {};
    std::vector<XMLByte> digest(XSECPlatformUtils::g_cryptoProvider->getMaxHashSize());
    // The buffer has room for the largest hash and is cut to what was read, 32 bytes for SHA-256.
    digest.resize(chain.getLastTxfm()->readBytes(digest.data(), static_cast<unsigned int>(digest.size())));
    chain.getLastTxfm()->deleteExpandedNameSpaces();
    return digest;
}
