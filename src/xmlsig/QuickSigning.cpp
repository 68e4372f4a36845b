#include "xmlsig/QuickSigning.h"

#include <algorithm>
#include <memory>
#include <string>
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
#include <xsec/enc/XSECCryptoBase64.hpp>
#include <xsec/enc/XSECCryptoHash.hpp>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "signing/DocumentOrder.h"
#include "xmlsig/EnvelopedDigest.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

constexpr const char* dsNamespace = "http://www.w3.org/2000/09/xmldsig#";
// The library's own bound for a signature value in Base64 (an RSA key of 8192 bits needs 1366).
constexpr unsigned int signatureTextCapacity = 2048;

struct RsaMethod {
    const XMLCh* const* uri;
    XSECCryptoHash::HashType hash;
};

const RsaMethod rsaMethods[] = {
    {&DSIGConstants::s_unicodeStrURIRSA_SHA1, XSECCryptoHash::HASH_SHA1},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA224, XSECCryptoHash::HASH_SHA224},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA256, XSECCryptoHash::HASH_SHA256},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA384, XSECCryptoHash::HASH_SHA384},
    {&DSIGConstants::s_unicodeStrURIRSA_SHA512, XSECCryptoHash::HASH_SHA512},
};

bool rsaHash(const XMLCh* uri, XSECCryptoHash::HashType& hash)
{
    for (const RsaMethod& method : rsaMethods)
        if (uri && XMLString::equals(uri, *method.uri)) {
            hash = method.hash;
            return true;
        }
    return false;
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

}  // namespace

bool QuickSigning::sign(DSIGSignature& signature, DOMElement* signatureElement, const XSECCryptoKey* key,
                        const std::vector<std::string>& madeIds)
{
    XSECCryptoHash::HashType hash = XSECCryptoHash::HASH_NONE;
    if (!key || !signatureElement || !signatureElement->getParentNode() ||
        (key->getKeyType() != XSECCryptoKey::KEY_RSA_PRIVATE && key->getKeyType() != XSECCryptoKey::KEY_RSA_PAIR) ||
        !rsaHash(signature.getAlgorithmURI(), hash))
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

    // The digests in the order the library makes them, then the value over the SignedInfo.
    for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i) {
        DSIGReference* reference = references->item(i);
        DSIGTransformC14n* canonicalization = nullptr;
        if (!EnvelopedDigest::isWholeDocument(*reference, canonicalization)) {
            const std::string uri = utf8Text(reference->getURI());
            if (uri.size() > 1 && uri[0] == '#' &&
                std::find(madeIds.begin(), madeIds.end(), uri.substr(1)) != madeIds.end())
                enterId(signatureElement, uri.substr(1));
            reference->setHash();
            continue;
        }
        const std::vector<XMLByte> digest = EnvelopedDigest::compute(signatureElement, *reference, canonicalization);
        const std::vector<DOMElement*> digestValue = dsChildren(referenceElements[i], "DigestValue");
        if (digest.empty() || digestValue.size() != 1)
            return false;
        setText(digestValue.front(), base64Text(digest));
    }
    unsigned char signedInfoHash[XSEC_MAX_HASH_SIZE];
    const unsigned int hashLength = signature.calculateSignedInfoHash(signedInfoHash, sizeof signedInfoHash);
    char text[signatureTextCapacity];
    const unsigned int length = static_cast<const XSECCryptoKeyRSA*>(key)->signSHA1PKCS1Base64Signature(
        signedInfoHash, hashLength, text, signatureTextCapacity, hash);
    if (length == 0 || length >= signatureTextCapacity)
        return false;
    setText(signatureValue.front(), std::string(text, text[length - 1] == '\n' ? length - 1 : length));
    return true;
}
