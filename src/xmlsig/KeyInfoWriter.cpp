/*
 * Writes the certificate details a request asks for into the KeyInfo of a signature or of an
 * encrypted key. buildSignatureKeyInfo and buildEncryptionKeyInfo each fill a KeyInfoTarget with
 * callbacks for their owner, and writeKeyInfo goes through the request's options once and calls
 * them, so the choice and order of the parts are the same for both. EC key values are built
 * directly in the DOM. With VAXEL_OPTION_SIGN_BES the certificate also gets an identifier and a
 * Reference in the signature, so the KeyInfo has to be built before SignedInfo is digested.
 */
#include "xmlsig/KeyInfoWriter.h"

#include <functional>
#include <memory>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoName.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/xenc/XENCEncryptedKey.hpp>

#include "crypto/BigIntegerUtils.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "crypto/PublicKey.h"
#include "crypto/PublicKeyDSS.h"
#include "crypto/PublicKeyECDSA.h"
#include "crypto/PublicKeyRSA.h"
#include "signing/Base64.h"
#include "signing/BigIntegerText.h"
#include "signing/NameTables.h"
#include "signing/UniqueNames.h"
#include "signing/XmlRequest.h"
#include "xmlsig/AlgorithmUris.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

namespace {

constexpr const char* dsig11Prefix = "dsig11";

// The values are compared with getKeyType(), and the casts to the concrete key classes rely on
// them, so they have to stay in step with what the key classes return.
enum PublicKeyType { RsaKey = 0, DsaKey = 1, EcdsaKey = 2 };

// How one kind of owner (a signature, an encrypted key) takes KeyInfo children.
struct KeyInfoTarget {
    // Adds a new X509Data to the owner at each call; writeKeyInfo calls it at most once and shares
    // the result.
    std::function<DSIGKeyInfoX509*()> newX509Data;
    // Appends the key value of a public key; the kinds the owner cannot take are skipped.
    std::function<void(Crypto::PublicKey&)> appendKeyValue;
    // Appends the X509Certificate with its Base64 text.
    std::function<void(DSIGKeyInfoX509*, const XMLChText&)> appendCertificate;
};

std::string cryptoBinary(const BigInteger& value)
{
    std::string text;
    bigIntegerToBase64(value, text);
    return text;
}

// A DSA value that ends in zero bytes (G and Y can; P and Q are odd) reads back shorter from its
// byte-reversed number: the lost low bytes are put back from the count the certificate held.
std::string cryptoBinary(const BigInteger& value, unsigned int byteCount)
{
    std::vector<unsigned char> bytes = bigIntegerToBytes(value);
    // With byteCount 128 and a number that gives 127 bytes, one zero byte is appended at the end;
    // 128 bytes or more stay as they are. The zeros go at the end because the lost bytes are the
    // low ones.
    if (bytes.size() < byteCount)
        bytes.resize(byteCount, 0);
    std::string text;
    base64Encode(bytes, text, false);
    return text;
}

void writeKeyInfo(Crypto::Certificate* certificate, const XmlRequest& request, const KeyInfoTarget& target)
{
    // Applies to the SKI, the certificate and the CRL; the key values are encoded without
    // consulting this option.
    const bool lineBreaks = !request.hasOption(VAXEL_OPTION_B64_NONEWLINES);
    DSIGKeyInfoX509* x509 = nullptr;
    // Creates the X509Data on first use, so all parts share one element and a request that yields
    // none of them leaves no empty X509Data behind. For this reason the blocks below call it only
    // once they have something to write.
    auto x509Data = [&]() {
        if (!x509)
            x509 = target.newX509Data();
        return x509;
    };

    if (request.hasOption(VAXEL_OPTION_INCLUDE_SUBJECT))
        x509Data()->setX509SubjectName(XMLChText(certificate->GetSubjectDN()));
    if (request.hasOption(VAXEL_OPTION_INCLUDE_SN_ISSUER))
        x509Data()->setX509IssuerSerial(XMLChText(certificate->GetIssuerDN()),
                                        XMLChText(BigIntegerToString(certificate->GetSerialNumber())));
    // The place of this block decides the order in KeyInfo: the key value follows X509Data when
    // the subject or issuer option has already created that, and comes before it when only the
    // SKI, certificate or CRL does.
    if (request.hasOption(VAXEL_OPTION_INCLUDE_PUB_KEY) && certificate->getPlatform()) {
        std::unique_ptr<Crypto::PublicKey> key(certificate->getPlatform()->CreatePublicKey(certificate));
        if (key)
            target.appendKeyValue(*key);
    }
    if (request.hasOption(VAXEL_OPTION_INCLUDE_SKI)) {
        const std::vector<unsigned char> ski = certificate->GetKeyIdentifier();
        if (!ski.empty()) {
            std::string text;
            base64Encode(ski, text, lineBreaks);
            x509Data()->setX509SKI(XMLChText(text));
        }
    }
    if (request.hasOption(VAXEL_OPTION_INCLUDE_CERT)) {
        std::vector<unsigned char> der;
        // Both the result and the content are checked before x509Data() is called; a certificate
        // that cannot be encoded is left out without failing the whole KeyInfo.
        if (certificate->GetEncoded(der) && !der.empty()) {
            std::string text;
            base64Encode(der, text, lineBreaks);
            target.appendCertificate(x509Data(), XMLChText(text));
        }
    }
    if (request.hasOption(VAXEL_OPTION_INCLUDE_CRL)) {
        std::vector<unsigned char> crl;
        if (certificate->GetCRL(crl) && !crl.empty()) {
            std::string text;
            base64Encode(crl, text, lineBreaks);
            x509Data()->appendX509CRL(XMLChText(text));
        }
    }
}

DOMElement* newElement(DOMDocument* document, const XMLCh* ns, const std::string& prefix, const std::string& name)
{
    // Prefix "ds" and name "KeyValue" give "ds:KeyValue"; an empty prefix gives "KeyValue" without
    // a colon.
    const XMLChText qname(prefix.empty() ? name : prefix + ":" + name);
    return document->createElementNS(ns, qname);
}

void prettyPrint(DSIGSignature* signature, DOMElement* element)
{
    // The line break becomes a text node of the tree, so it is added only when the signature
    // itself is set to pretty printing.
    if (signature->getPrettyPrint())
        element->appendChild(element->getOwnerDocument()->createTextNode(DSIGConstants::s_unicodeStrNL));
}

// The signature's ds:KeyInfo element. xml-security-c creates it only inside its own append
// operations and has none for EC key values: when the KeyInfo is still empty, a KeyName made
// for the purpose creates the element and is taken out again.
DOMElement* signatureKeyInfoElement(DSIGSignature* signature)
{
    // Any entry whose node is attached leads to the element, as the entries are children of
    // KeyInfo.
    DSIGKeyInfoList* list = signature->getKeyInfoList();
    for (DSIGKeyInfoList::size_type i = 0; i < list->getSize(); ++i) {
        DOMNode* node = list->item(i)->getKeyInfoDOMNode();
        if (node && node->getParentNode())
            return static_cast<DOMElement*>(node->getParentNode());
    }
    DSIGKeyInfoName* placeholder = signature->appendKeyName(DSIGConstants::s_unicodeStrEmpty);
    DOMNode* node = placeholder->getKeyInfoDOMNode();
    auto* keyInfo = static_cast<DOMElement*>(node->getParentNode());
    // The node has to be detached before release() may free it; KeyInfo itself stays in the tree.
    keyInfo->removeChild(node)->release();
    // This clears the list rather than testing it: the placeholder's entry would otherwise keep
    // pointing at the freed node. No entry with an attached node is lost, since the loop above
    // would have returned for one.
    list->empty();
    return keyInfo;
}

// ds:KeyValue/dsig11:ECKeyValue with the curve's URI and the public point.
void appendEcKeyValue(DSIGSignature* signature, const Crypto::PublicKeyECDSA& key)
{
    DOMElement* keyInfo = signatureKeyInfoElement(signature);
    DOMDocument* document = keyInfo->getOwnerDocument();
    const std::string ds = utf8Text(signature->getDSIGNSPrefix());

    const XMLCh* dsig11 = DSIGConstants::s_unicodeStrURIDSIG11;
    DOMElement* keyValue = newElement(document, DSIGConstants::s_unicodeStrURIDSIG, ds, "KeyValue");
    DOMElement* ecKeyValue = newElement(document, dsig11, dsig11Prefix, "ECKeyValue");
    // createElementNS adds no declaration to the tree, so the dsig11 prefix is declared by an
    // explicit attribute in the reserved xmlns namespace. It sits on ECKeyValue and covers
    // NamedCurve and PublicKey below it.
    ecKeyValue->setAttributeNS(XMLChText("http://www.w3.org/2000/xmlns/"),
                               XMLChText(std::string("xmlns:") + dsig11Prefix), dsig11);
    DOMElement* curve = newElement(document, dsig11, dsig11Prefix, "NamedCurve");
    curve->setAttributeNS(nullptr, XMLChText("URI"), XMLChText(key.GetCurveName()));
    DOMElement* point = newElement(document, dsig11, dsig11Prefix, "PublicKey");
    point->appendChild(document->createTextNode(XMLChText(base64Encode(key.GetPoint()))));

    // With pretty printing, line breaks stand before and after each child: KeyValue holds break,
    // ECKeyValue, break, and ECKeyValue holds break, NamedCurve, break, PublicKey, break.
    prettyPrint(signature, keyValue);
    keyValue->appendChild(ecKeyValue);
    prettyPrint(signature, keyValue);
    prettyPrint(signature, ecKeyValue);
    ecKeyValue->appendChild(curve);
    prettyPrint(signature, ecKeyValue);
    ecKeyValue->appendChild(point);
    prettyPrint(signature, ecKeyValue);
    // Attached to the tree only; the signature's DSIGKeyInfoList gets no entry for this key value.
    keyInfo->appendChild(keyValue);
    prettyPrint(signature, keyInfo);
}

}  // namespace

DSIGKeyInfoX509* appendKeyInfoX509Data(DSIGSignature* signature)
{
    return signature ? signature->appendX509Data() : nullptr;
}

bool buildSignatureKeyInfo(Crypto::Certificate* certificate, DSIGSignature* signature, const XmlRequest& request,
                           const std::string& idAttributeName)
{
    if (!certificate || !signature)
        return false;
    KeyInfoTarget target;
    target.newX509Data = [signature]() { return appendKeyInfoX509Data(signature); };
    target.appendKeyValue = [signature](Crypto::PublicKey& key) {
        // The type selects the cast, and a type not listed writes no key value while the other
        // parts of the KeyInfo are still written.
        switch (key.getKeyType()) {
            case RsaKey: {
                auto& rsa = static_cast<Crypto::PublicKeyRSA&>(key);
                signature->appendRSAKeyValue(XMLChText(cryptoBinary(rsa.GetModulus())),
                                             XMLChText(cryptoBinary(rsa.GetExponent())));
                break;
            }
            case DsaKey: {
                auto& dsa = static_cast<Crypto::PublicKeyDSS&>(key);
                // G and Y may have lost trailing zero bytes, so the byte counts go along with the
                // numbers; RSA values are written from the number alone.
                const Crypto::PublicKeyDSS::ByteCounts counts = dsa.GetByteCounts();
                signature->appendDSAKeyValue(
                    XMLChText(cryptoBinary(dsa.GetP(), counts.p)), XMLChText(cryptoBinary(dsa.GetQ(), counts.q)),
                    XMLChText(cryptoBinary(dsa.GetG(), counts.g)), XMLChText(cryptoBinary(dsa.GetY(), counts.y)));
                break;
            }
            case EcdsaKey:
                appendEcKeyValue(signature, static_cast<Crypto::PublicKeyECDSA&>(key));
                break;
            default:
                break;
        }
    };
    const bool referenced = request.hasOption(VAXEL_OPTION_SIGN_BES);
    const int hashType = digestTypeForRequest(request);
    // Captures copies, the attribute name included. The callbacks hold the signature as a plain
    // pointer, which is enough because they run only inside the writeKeyInfo call below.
    target.appendCertificate = [=](DSIGKeyInfoX509* x509, const XMLChText& text) {
        if (referenced)
            appendReferencedX509Certificate(x509, text, signature, hashType, idAttributeName);
        else
            x509->appendX509Certificate(text);
    };
    writeKeyInfo(certificate, request, target);
    // True means that the arguments were present, not that anything was written: a request without
    // any of the options also ends here.
    return true;
}

bool buildEncryptionKeyInfo(Crypto::Certificate* certificate, XENCEncryptedKey* encryptedKey, const XmlRequest& request)
{
    if (!certificate || !encryptedKey)
        return false;
    KeyInfoTarget target;
    target.newX509Data = [encryptedKey]() { return encryptedKey->appendX509Data(); };
    target.appendKeyValue = [encryptedKey](Crypto::PublicKey& key) {
        // An encrypted key takes only RSA key values here; for DSA and EC keys the certificate's
        // other details are still written.
        if (key.getKeyType() != RsaKey)
            return;
        auto& rsa = static_cast<Crypto::PublicKeyRSA&>(key);
        encryptedKey->appendRSAKeyValue(XMLChText(cryptoBinary(rsa.GetModulus())),
                                        XMLChText(cryptoBinary(rsa.GetExponent())));
    };
    target.appendCertificate = [](DSIGKeyInfoX509* x509, const XMLChText& text) { x509->appendX509Certificate(text); };
    writeKeyInfo(certificate, request, target);
    return true;
}

void appendReferencedX509Certificate(DSIGKeyInfoX509* x509Data, const XMLCh* base64Certificate,
                                     DSIGSignature* signature, int hashType, const std::string& idAttributeName)
{
    const std::string id = newUuid();
    // The library appends the element and keeps its certificate holder; the element then
    // gets its identifier.
    x509Data->appendX509Certificate(base64Certificate);
    // The last child need not be the certificate, because a line break may follow it as a text
    // node. Walking back from the children X509SubjectName, break, X509Certificate, break skips
    // the final break and stops at X509Certificate, the element just appended.
    DOMNode* last = x509Data->getKeyInfoDOMNode()->getLastChild();
    while (last && last->getNodeType() != DOMNode::ELEMENT_NODE)
        last = last->getPreviousSibling();
    if (last)
        static_cast<DOMElement*>(last)->setAttributeNS(nullptr, XMLChText(idAttributeName), XMLChText(id));
    // The Reference points into the same document: an identifier "abc" gives the URI "#abc".
    // Without a signature the certificate still gets its identifier, but nothing refers to it.
    // createReference extends SignedInfo, so a SignatureValue computed earlier would no longer
    // match.
    if (signature)
        signature->createReference(XMLChText("#" + id), digestMethodUri(hashType));
}
