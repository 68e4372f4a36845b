/*
 * Signs a SignedInfo element and writes the result into the signature's SignatureValue.
 * computeSignatureValue drives it: signatureValueText has digestSignedInfo canonicalize and hash
 * the element, then signs the digest with the private key, and setElementText stores the text.
 * With an HMAC key the hash step already yields the signature. Failure travels up as an empty
 * string or false. The SignedInfo must be complete before the call, since later changes to it
 * would not match the value.
 */
#include "xmlsig/HashOnlySignature.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoHash.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/enc/XSECCryptoKeyDSA.hpp>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>
#include <xsec/transformers/TXFMHash.hpp>

#include "signing/Base64.h"
#include "signing/InputForms.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

// Room for the Base64 signature text, its trailing line feed included.
constexpr unsigned int signatureTextRoom = 2048;

bool isHmacKey(const XSECCryptoKey* key)
{
    return key && key->getKeyType() == XSECCryptoKey::KEY_HMAC;
}

}  // namespace

int hashMethodForDigestText(const std::string& digestText)
{
    const std::size_t length = digestText.size();
    if (length < 30)
        return 1;
    if (length < 40)
        return 3;
    if (length < 46)
        return 4;
    if (length < 66)
        return 5;
    return 6;
}

// Changes the first text child and leaves other children as they are; an element without a text
// child gets a new one at its end.
void setElementText(DOMElement* element, const XMLCh* text)
{
    for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::TEXT_NODE) {
            static_cast<DOMText*>(child)->setData(text);
            return;
        }
    }
    element->appendChild(element->getOwnerDocument()->createTextNode(text));
}

// The search covers descendants in document order, not the element itself, so the match may lie
// several levels down.
DOMElement* firstElementByTagNameNS(DOMElement* element, const XMLCh* namespaceUri, const XMLCh* localName)
{
    if (!element)
        return nullptr;
    DOMNodeList* found = element->getElementsByTagNameNS(namespaceUri, localName);
    return found->getLength() > 0 ? static_cast<DOMElement*>(found->item(0)) : nullptr;
}

DOMElement* lastElementByTagNameNS(DOMElement* element, const XMLCh* namespaceUri, const XMLCh* localName)
{
    if (!element)
        return nullptr;
    DOMNodeList* found = element->getElementsByTagNameNS(namespaceUri, localName);
    const XMLSize_t count = found->getLength();
    return count > 0 ? static_cast<DOMElement*>(found->item(count - 1)) : nullptr;
}

bool digestSignedInfo(DOMDocument* document, DOMElement* signedInfo, std::vector<unsigned char>& digest, int hashType,
                      const XSECCryptoKey* hmacKey)
{
    // A hash type for which digestSize gives 0 is refused before a chain is built.
    const std::size_t size = digestSize(hashType);
    if (!document || !signedInfo || size == 0)
        return false;
    // Declared before the chain, so it outlives the transforms that hold its address.
    XSECEnv env(document);
    auto* source = new TXFMDocObject(document);
    TXFMChain chain(source);  // owns every transform appended
    source->setEnv(&env);
    source->setInput(document, signedInfo);
    source->stripComments();
    auto* c14n = new TXFMC14n(document);
    chain.appendTxfm(c14n);
    // Canonicalization is exclusive whatever the SignedInfo names, so a verifier gets the same
    // bytes when it names the exclusive method.
    c14n->setExclusive();
    // An HMAC key makes this a keyed hash; for other keys null is passed and the plain digest is
    // signed later.
    chain.appendTxfm(new TXFMHash(document, static_cast<XSECCryptoHash::HashType>(hashType),
                                  isHmacKey(hmacKey) ? hmacKey : nullptr));
    digest.assign(size, 0);
    const unsigned int length = chain.getLastTxfm()->readBytes(digest.data(), static_cast<unsigned int>(size));
    digest.resize(length);
    // A shorter read counts as failure, though digest then still holds the bytes that were read.
    return length == size;
}

std::string signatureValueText(DOMElement* signedInfo, const XSECCryptoKey* key, int hashType)
{
    if (!key || !signedInfo)
        return {};
    std::vector<unsigned char> digest;
    if (!digestSignedInfo(signedInfo->getOwnerDocument(), signedInfo, digest, hashType, key))
        return {};
    // The keyed hash is itself the signature value, so no signing step follows.
    if (isHmacKey(key))
        return base64Encode(digest);

    char text[signatureTextRoom] = {};
    unsigned int length = 0;
    // Key types with a private part are accepted; a public key alone ends in the default case with
    // an empty text.
    switch (key->getKeyType()) {
        case XSECCryptoKey::KEY_DSA_PRIVATE:
        case XSECCryptoKey::KEY_DSA_PAIR:
            length = static_cast<const XSECCryptoKeyDSA*>(key)->signBase64Signature(
                digest.data(), static_cast<unsigned int>(digest.size()), text, signatureTextRoom);
            break;
        case XSECCryptoKey::KEY_RSA_PRIVATE:
        case XSECCryptoKey::KEY_RSA_PAIR:
            // The hash type is passed along because PKCS#1 padding encodes which hash made the
            // digest.
            length = static_cast<const XSECCryptoKeyRSA*>(key)->signSHA1PKCS1Base64Signature(
                digest.data(), static_cast<unsigned int>(digest.size()), text, signatureTextRoom,
                static_cast<XSECCryptoHash::HashType>(hashType));
            break;
        default:
            return {};
    }
    // A text that filled the whole room may have been cut: refuse it.
    if (length >= signatureTextRoom)
        return {};
    // One line feed at the end is dropped; line feeds inside the text stay.
    std::string value(text, length);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

bool computeSignatureValue(DSIGSignature* signature, DOMElement* signatureElement, DOMElement* signedInfo,
                           const XSECCryptoKey* key, int hashType, bool excludeDsPrefix)
{
    if (!signature || !signatureElement)
        return false;
    // Made before the target element is looked up, so a failed signing leaves the document
    // unchanged.
    const std::string value = signatureValueText(signedInfo, key, hashType);
    if (value.empty())
        return false;
    // getElementsByTagName compares the name as written, prefix included: with excludeDsPrefix
    // false, an element under a prefix other than ds is not found and the answer is false.
    DOMNodeList* found =
        signatureElement->getElementsByTagName(XMLChText(excludeDsPrefix ? "SignatureValue" : "ds:SignatureValue"));
    if (found->getLength() == 0)
        return false;
    setElementText(static_cast<DOMElement*>(found->item(0)), XMLChText(value));
    return true;
}
