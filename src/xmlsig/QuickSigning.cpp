#include "xmlsig/QuickSigning.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/enc/XSECCryptoBase64.hpp>
#include <xsec/enc/XSECCryptoHash.hpp>
#include <xsec/enc/XSECCryptoKeyDSA.hpp>
#include <xsec/enc/XSECCryptoKeyEC.hpp>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "signing/DocumentOrder.h"
#include "xmlsig/CanonicalDigest.h"
#include "xmlsig/EnvelopedDigest.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XPathSelection.h"

using namespace xercesc;

namespace {

constexpr const char* dsNamespace = "http://www.w3.org/2000/09/xmldsig#";
// The library's own bound for a signature value in Base64 (an RSA key of 8192 bits needs 1366).
constexpr unsigned int signatureTextCapacity = 2048;

// The signature methods signed here: the kind of key each takes, and for RSA the hash its
// DigestInfo names (DSA and ECDSA sign the hash as it is).
enum class KeyKind { Rsa, Dsa, Ec };

struct SignatureMethod {
    const XMLCh* const* uri;
    KeyKind kind;
    XSECCryptoHash::HashType hash;
};

const SignatureMethod signatureMethods[] = {
    {&DSIGConstants::s_unicodeStrURIRSA_SHA1, KeyKind::Rsa, XSECCryptoHash::HASH_SHA1},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA224, KeyKind::Rsa, XSECCryptoHash::HASH_SHA224},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA256, KeyKind::Rsa, XSECCryptoHash::HASH_SHA256},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA384, KeyKind::Rsa, XSECCryptoHash::HASH_SHA384},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA512, KeyKind::Rsa, XSECCryptoHash::HASH_SHA512},
    {&DSIGConstants::s_unicodeStrURIDSA_SHA1, KeyKind::Dsa, XSECCryptoHash::HASH_SHA1},
    {&DSIGConstants::s_unicodeStrURIDSA_SHA256, KeyKind::Dsa, XSECCryptoHash::HASH_SHA256},
    {&DSIGConstants::s_unicodeStrURIECDSA_SHA1, KeyKind::Ec, XSECCryptoHash::HASH_SHA1},
    {&DSIGConstants::s_unicodeStrURIECDSA_SHA224, KeyKind::Ec, XSECCryptoHash::HASH_SHA224},
    {&DSIGConstants::s_unicodeStrURIECDSA_SHA256, KeyKind::Ec, XSECCryptoHash::HASH_SHA256},
    {&DSIGConstants::s_unicodeStrURIECDSA_SHA384, KeyKind::Ec, XSECCryptoHash::HASH_SHA384},
    {&DSIGConstants::s_unicodeStrURIECDSA_SHA512, KeyKind::Ec, XSECCryptoHash::HASH_SHA512},
};

// The method of uri when key is a private key of its kind; null otherwise.
const SignatureMethod* methodFor(const XMLCh* uri, const XSECCryptoKey& key)
{
    const XSECCryptoKey::KeyType type = key.getKeyType();
    for (const SignatureMethod& method : signatureMethods) {
        if (!uri || !XMLString::equals(uri, *method.uri))
            continue;
        switch (method.kind) {
            case KeyKind::Rsa:
                return type == XSECCryptoKey::KEY_RSA_PRIVATE || type == XSECCryptoKey::KEY_RSA_PAIR ? &method
                                                                                                     : nullptr;
            case KeyKind::Dsa:
                return type == XSECCryptoKey::KEY_DSA_PRIVATE || type == XSECCryptoKey::KEY_DSA_PAIR ? &method
                                                                                                     : nullptr;
            case KeyKind::Ec:
                return type == XSECCryptoKey::KEY_EC_PRIVATE || type == XSECCryptoKey::KEY_EC_PAIR ? &method : nullptr;
        }
    }
    return nullptr;
}

// The signature value of the SignedInfo's hash in Base64, as the library's handler writes it
// for the method; its length, 0 when the key did not sign.
unsigned int signHash(const SignatureMethod& method, const XSECCryptoKey& key, unsigned char* hash,
                      unsigned int hashLength, char* text, unsigned int capacity)
{
    switch (method.kind) {
        case KeyKind::Rsa:
            return static_cast<const XSECCryptoKeyRSA&>(key).signSHA1PKCS1Base64Signature(hash, hashLength, text,
                                                                                          capacity, method.hash);
        case KeyKind::Dsa:
            return static_cast<const XSECCryptoKeyDSA&>(key).signBase64Signature(hash, hashLength, text, capacity);
        case KeyKind::Ec:
            return static_cast<const XSECCryptoKeyEC&>(key).signBase64SignatureDSA(hash, hashLength, text, capacity);
    }
    return 0;
}

// The element's children of the XML-DSig namespace with the local name, in document order.
std::vector<DOMElement*> dsChildren(const DOMElement* parent, const char* localName)
{
    static const XMLChText ns(dsNamespace);
    const XMLChText name(localName);
    std::vector<DOMElement*> found;
    for (DOMElement* child = parent ? parent->getFirstElementChild() : nullptr; child;
         child = child->getNextElementSibling())
        if (XMLString::equals(child->getNamespaceURI(), ns.get()) &&
            XMLString::equals(child->getLocalName(), name.get()))
            found.push_back(child);
    return found;
}

// Puts the text into the element's first text child as the library does, or a new one.
void setText(DOMElement* element, const std::string& text)
{
    const XMLChText value(text);
    for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling())
        if (child->getNodeType() == DOMNode::TEXT_NODE) {
            child->setNodeValue(value.get());
            return;
        }
    element->appendChild(element->getOwnerDocument()->createTextNode(value.get()));
}

// Base64 as the library writes a digest value: its own encoder, without the closing line end.
std::string base64Text(const std::vector<XMLByte>& bytes)
{
    std::unique_ptr<XSECCryptoBase64> encoder(XSECPlatformUtils::g_cryptoProvider->base64());
    std::vector<XMLByte> text(bytes.size() * 2 + 8);
    encoder->encodeInit();
    unsigned int length = encoder->encode(bytes.data(), static_cast<unsigned int>(bytes.size()), text.data(),
                                          static_cast<unsigned int>(text.size()));
    length += encoder->encodeFinish(text.data() + length, static_cast<unsigned int>(text.size()) - length);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    return std::string(reinterpret_cast<const char*>(text.data()), length);
}

// Enters the "Id" or "id" attribute that carries id on an element at or below root in the
// document's table of Ids, where the library looks first for the element of a reference "#id";
// without it the library walks the whole document in search of the attribute.
void enterId(DOMElement* root, const std::string& id)
{
    const XMLChText wanted(id);
    const XMLChText names[] = {XMLChText("Id"), XMLChText("id")};
    findInDocumentOrder(root, false, [&](DOMElement* element) {
        for (const XMLChText& name : names) {
            DOMAttr* attribute = element->getAttributeNode(name.get());
            if (attribute && XMLString::equals(attribute->getValue(), wanted.get())) {
                element->setIdAttributeNode(attribute, true);
                return true;
            }
        }
        return false;
    });
}

// The elements of a document by the value of their "Id" or "id" attribute, made in one walk:
// a value two attributes carry maps to none (the library would take the first its walk finds).
class IdTable {
public:
    explicit IdTable(DOMElement* root)
    {
        const XMLChText names[] = {XMLChText("Id"), XMLChText("id")};
        findInDocumentOrder(root, false, [&](DOMElement* element) {
            for (const XMLChText& name : names)
                if (DOMAttr* attribute = element->getAttributeNode(name.get())) {
                    const auto entered = carriers.emplace(std::u16string(attribute->getValue()), attribute);
                    if (!entered.second)
                        entered.first->second = nullptr;
                }
            return false;
        });
    }

    // The attribute that alone carries value; null when none or several do.
    DOMAttr* carrier(const std::string& value) const
    {
        const auto found = carriers.find(std::u16string(XMLChText(value).get()));
        return found == carriers.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<std::u16string, DOMAttr*> carriers;
};

// The digest of a reference "#id" to `target` made by our canonicalizer, for the shapes it
// covers (no transform, or an enveloped-signature transform and a canonicalization); empty for
// any other, which the library digests.
std::vector<XMLByte> idDigest(const DSIGReference& reference, const DOMElement* referenceElement,
                              const DOMElement* target)
{
    const DSIGTransformList* transforms = reference.getTransforms();
    const std::size_t count = transforms ? transforms->getSize() : 0;
    if (count == 0)
        return CanonicalDigest::compute(
            reference.getAlgorithmURI(), nullptr,
            [&](DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink) {
                return canonicalizer.writeSubtree(target, sink);
            });
    const XPathSelection selection = XPathSelection::of(referenceElement, target);
    if (selection.outcome != XPathSelection::Outcome::Covered || !selection.apex)
        return {};
    // A canonicalization, if any, is the last transform.
    const auto* canonicalization = dynamic_cast<const DSIGTransformC14n*>(transforms->item(count - 1));
    return CanonicalDigest::compute(reference.getAlgorithmURI(), canonicalization,
                                    [&](DocumentCanonicalizer& canonicalizer, const DocumentCanonicalizer::Sink& sink) {
                                        return canonicalizer.writeSubtree(selection.apex, selection.left, sink);
                                    });
}

}  // namespace

bool QuickSigning::sign(DSIGSignature& signature, DOMElement* signatureElement, const XSECCryptoKey* key,
                        const std::vector<std::string>& madeIds)
{
    const SignatureMethod* method = key ? methodFor(signature.getAlgorithmURI(), *key) : nullptr;
    if (!method || !signatureElement || !signatureElement->getParentNode())
        return false;
    const DSIGReferenceList* references = signature.getReferenceList();
    const std::vector<DOMElement*> signedInfo = dsChildren(signatureElement, "SignedInfo");
    const std::vector<DOMElement*> signatureValue = dsChildren(signatureElement, "SignatureValue");
    if (!references || signedInfo.size() != 1 || signatureValue.size() != 1)
        return false;
    const std::vector<DOMElement*> referenceElements = dsChildren(signedInfo.front(), "Reference");
    if (referenceElements.size() != references->getSize())
        return false;
    for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i)
        if (references->item(i)->isManifest())
            return false;

    // The digests in the order the library makes them, then the value over the SignedInfo. A
    // reference "#id" to an element of the content is digested here, its element found in one
    // table of the document's Ids: the library would walk the whole document for each one (to
    // find its element, and again to list it without the signature).
    std::unique_ptr<IdTable> ids;
    for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        DSIGTransformC14n* canonicalization = nullptr;
        std::vector<XMLByte> digest;
        if (EnvelopedDigest::isWholeDocument(*reference, canonicalization)) {
            digest = EnvelopedDigest::compute(signatureElement, *reference, canonicalization);
        } else {
            const std::string uri = utf8Text(reference->getURI());
            const bool byId = uri.size() > 1 && uri[0] == '#' && uri.compare(1, 9, "xpointer(") != 0;
            if (byId && std::find(madeIds.begin(), madeIds.end(), uri.substr(1)) != madeIds.end()) {
                enterId(signatureElement, uri.substr(1));
            } else if (byId) {
                if (!ids)
                    ids = std::make_unique<IdTable>(signatureElement->getOwnerDocument()->getDocumentElement());
                if (DOMAttr* carrier = ids->carrier(uri.substr(1))) {
                    digest = idDigest(*reference, referenceElements[i], carrier->getOwnerElement());
                    // Found where the library looks first, should it digest the reference.
                    if (digest.empty() && !carrier->isId())
                        carrier->getOwnerElement()->setIdAttributeNode(carrier, true);
                }
            }
            if (digest.empty()) {
                reference->setHash();
                continue;
            }
        }
        const std::vector<DOMElement*> digestValue = dsChildren(referenceElements[i], "DigestValue");
        if (digest.empty() || digestValue.size() != 1)
            return false;
        setText(digestValue.front(), base64Text(digest));
    }
    unsigned char signedInfoHash[XSEC_MAX_HASH_SIZE];
    const unsigned int hashLength = signature.calculateSignedInfoHash(signedInfoHash, sizeof signedInfoHash);
    char text[signatureTextCapacity];
    const unsigned int length = signHash(*method, *key, signedInfoHash, hashLength, text, signatureTextCapacity);
    if (length == 0 || length >= signatureTextCapacity)
        return false;
    setText(signatureValue.front(), std::string(text, text[length - 1] == '\n' ? length - 1 : length));
    return true;
}
