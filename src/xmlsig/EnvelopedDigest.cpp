#include "xmlsig/EnvelopedDigest.h"

#include <openssl/evp.h>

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

#include "xmlsig/DocumentCanonicalizer.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

// Takes an element out of its parent for its lifetime and puts it back where it was.
class DetachedElement {
public:
    explicit DetachedElement(DOMElement* element)
        : element(element), parent(element->getParentNode()), next(element->getNextSibling())
    {
        parent->removeChild(element);
    }
    ~DetachedElement() { parent->insertBefore(element, next); }
    DetachedElement(const DetachedElement&) = delete;
    DetachedElement& operator=(const DetachedElement&) = delete;

private:
    DOMElement* element;
    DOMNode* parent;
    DOMNode* next;
};

const EVP_MD* digestFor(const XMLCh* uri)
{
    struct Method {
        const XMLCh* const* uri;
        const EVP_MD* (*md)();
    };
    static const Method methods[] = {
        {&DSIGConstants::s_unicodeStrURISHA1, EVP_sha1},     {&DSIGConstants::s_unicodeStrURISHA224, EVP_sha224},
        {&DSIGConstants::s_unicodeStrURISHA256, EVP_sha256}, {&DSIGConstants::s_unicodeStrURISHA384, EVP_sha384},
        {&DSIGConstants::s_unicodeStrURISHA512, EVP_sha512},
    };
    for (const Method& method : methods)
        if (uri && XMLString::equals(uri, *method.uri))
            return method.md();
    return nullptr;
}

// The canonicalization our own canonicalizer makes byte for byte: C14N 1.0 and exclusive
// C14N, with or without comments (a whole-document reference has none either way).
bool ownMethod(const DSIGTransformC14n* canonicalization, DocumentCanonicalizer::Method& method, std::string& prefixes)
{
    method = DocumentCanonicalizer::Method::Inclusive;
    if (!canonicalization)
        return true;
    const XMLCh* uri = canonicalization->getCanonicalizationMethod();
    if (XMLString::equals(uri, DSIGConstants::s_unicodeStrURIC14N_NOC) ||
        XMLString::equals(uri, DSIGConstants::s_unicodeStrURIC14N_COM))
        return true;
    if (XMLString::equals(uri, DSIGConstants::s_unicodeStrURIEXC_C14N_NOC) ||
        XMLString::equals(uri, DSIGConstants::s_unicodeStrURIEXC_C14N_COM)) {
        method = DocumentCanonicalizer::Method::Exclusive;
        prefixes = utf8Text(canonicalization->getPrefixList());
        return true;
    }
    return false;
}

// The digest of the canonical document without the signature, hashed as it is written; empty
// when our canonicalizer or digest does not cover the reference.
std::vector<XMLByte> ownDigest(DOMElement* signatureElement, const DSIGReference& reference,
                               const DSIGTransformC14n* canonicalization)
{
    DocumentCanonicalizer::Method method;
    std::string prefixes;
    const EVP_MD* md = digestFor(reference.getAlgorithmURI());
    if (!md || !ownMethod(canonicalization, method, prefixes))
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return {};
    bool hashed = true;
    const DocumentCanonicalizer::Sink sink = [&](const char* bytes, std::size_t length) {
        hashed = hashed && EVP_DigestUpdate(context.get(), bytes, length) == 1;
    };
    DocumentCanonicalizer canonicalizer(method, prefixes);
    if (!canonicalizer.write(signatureElement->getOwnerDocument(), signatureElement, sink) || !hashed)
        return {};
    std::vector<XMLByte> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return {};
    digest.resize(length);
    return digest;
}

}  // namespace

bool EnvelopedDigest::isWholeDocument(const DSIGReference& reference, DSIGTransformC14n*& canonicalization)
{
    canonicalization = nullptr;
    const XMLCh* uri = reference.getURI();
    if (!uri || *uri != 0 || reference.isManifest())
        return false;
    const DSIGTransformList* transforms = reference.getTransforms();
    if (!transforms || transforms->getSize() == 0 || transforms->getSize() > 2)
        return false;
    if (!dynamic_cast<DSIGTransformEnvelope*>(transforms->item(0)))
        return false;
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
    const DetachedElement detached(signatureElement);
    static const XMLCh empty[] = {chNull};
    TXFMChain chain(DSIGReference::getURIBaseTXFM(document, empty, nullptr));
    if (canonicalization)
        canonicalization->appendTransformer(&chain);
    if (chain.getLastTxfm()->getOutputType() == TXFMBase::DOM_NODES) {
        auto* c14n = new TXFMC14n(document);
        chain.appendTxfm(c14n);
    }
    const XSECAlgorithmHandler* handler =
        XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(reference.getAlgorithmURI());
    if (!handler || !handler->appendHashTxfm(&chain, reference.getAlgorithmURI()))
        return {};
    std::vector<XMLByte> digest(XSECPlatformUtils::g_cryptoProvider->getMaxHashSize());
    digest.resize(chain.getLastTxfm()->readBytes(digest.data(), static_cast<unsigned int>(digest.size())));
    chain.getLastTxfm()->deleteExpandedNameSpaces();
    return digest;
}
