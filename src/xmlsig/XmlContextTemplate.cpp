// The stages that prepare a signature: document, blank signature, signing key, identifiers,
// enveloped Base64 content and the qualifying properties with their reference.
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/enc/XSECCryptoKeyHMAC.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Platform.h"
#include "crypto/PlatformRegistry.h"
#include "crypto/PublicKeyDSS.h"
#include "signing/Base64.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "signing/UniqueNames.h"
#include "signing/UsedIds.h"
#include "xmlsig/AlgorithmUris.h"
#include "xmlsig/ContentIdList.h"
#include "xmlsig/QualifyingProps.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

// Prepares an XML signature up to the point where it can be computed. prepareSignature parses the
// input or creates an empty document, has createSignatureTemplate make the blank signature, and
// for an enveloping signature places the content in an Object inside it. createSigningKey supplies
// an HMAC key or the signer's key. makeId and the qualifying properties draw on one shared
// idCounter, so that generated Ids go on from each other. Both property builders end in
// signedPropertiesReference, which ties the properties into the signature under the Id given to
// them.
constexpr const char* signedPropertiesType132 = "http://uri.etsi.org/01903#SignedProperties";
constexpr const char* signedPropertiesType111 = "http://uri.etsi.org/01903/v1.1.1#SignedProperties";
constexpr int noPrivateKeyText = 121;
// The Q of the DSA keys XML signatures take: a DSA SignatureValue is r and s of 20 bytes each.
constexpr unsigned int xmlDsaQBits = 160;

// The bits of a DSA key's Q. Key values are held with their bytes reversed (bigIntegerFromBytes):
// the number's lowest byte is Q's highest, possibly a zero byte of the certificate's encoding.
unsigned int qBits(const BigInteger& reversedQ)
{
    // Example: Q bytes 00 80 01 are held as the number 0x018000, whose bit length is 17, so three
    // bytes are walked. Byte 0 is zero and skipped; byte 1 is 0x80, with one byte of Q after it,
    // so the result is 8 + 8 = 16 bits.
    const BigUnsigned& value = reversedQ.getMagnitude();
    const unsigned int bytesPerBlock = BigUnsigned::N / 8;
    const unsigned int bytes = (value.bitLength() + 7) / 8;
    for (unsigned int i = 0; i < bytes; ++i) {
        unsigned int byte = (value.getBlock(i / bytesPerBlock) >> (8 * (i % bytesPerBlock))) & 0xffu;
        if (byte == 0)
            continue;
        // The bytes still to come are the lower bytes of Q and count in full; the loop then adds
        // the significant bits of this, Q's highest non-zero byte.
        unsigned int bits = 8 * (bytes - i - 1);
        for (; byte != 0; byte >>= 1)
            ++bits;
        return bits;
    }
    // Reached only when no byte is set, that is for a Q of zero.
    return 0;
}

// The bits of the Q of signer's key when it is a DSA key, else 0.
unsigned int dsaQBits(Crypto::Certificate* signer)
{
    Crypto::Platform* platform = signer->getPlatform();
    // The key object is needed only for this question and is freed on return. A signer without a
    // platform, or one whose key can't be made, answers 0 and so passes the length limit in
    // createSigningKey.
    const std::unique_ptr<Crypto::PublicKey> key(platform ? platform->CreatePublicKey(signer) : nullptr);
    if (!key || key->getKeyType() != Crypto::PublicKeyTypeDSS)
        return 0;
    // The key type tested above is what makes this downcast valid.
    return qBits(static_cast<const Crypto::PublicKeyDSS&>(*key).GetQ());
}

}  // namespace

// Returns early only when parsing fails; signature, signatureElement and contentParent are then
// left as the caller passed them.
int XmlContext::prepareSignature(BoundedDomParser& parser, DOMDocument*& document, ContentIdList& ids,
                                 DOMElement*& signatureElement, DOMElement*& contentParent, XSECProvider& provider,
                                 DSIGSignature*& signature, SignatureMethod method, int digestType,
                                 SigningResult& result)
{
    // Only the first entry of the request is used, and a request without entries gives an empty
    // text.
    const std::string input = bytesInput ? (request.bytes.empty() ? std::string() : request.bytes[0])
                                         : (request.files.empty() ? std::string() : request.files[0]);
    if (!base64Literal && !nonXmlFile && !onlyHashes) {
        logDebugFormat("Parsing the XML");
        if (!parseXML(parser, input, request.contentType, result))
            return result.error;
    }
    // The ROOT element gives an otherwise empty document a place to which the signature can be
    // attached.
    if (ownsDocument) {
        logDebugFormat("Creating implementation object");
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(XMLChText("Core"));
        document = implementation->createDocument(nullptr, XMLChText("ROOT"), nullptr);
    } else {
        // This document still belongs to the parser, so the parser must outlive everything built
        // on it, the signature included.
        document = parser.getDocument();
    }

    signature = createSignatureTemplate(provider, document, signatureElement, method, digestType);
    // Applies to elements the library creates from here on, such as references; the blank
    // signature was already named with the prefix set in createSignatureTemplate.
    signature->setDSIGNSPrefix(XMLChText(dsPrefix));
    contentParent = document->getDocumentElement();

    // Only an enveloping signature is attached to the tree here. For the other types
    // signatureElement is still detached on return and contentParent is the root element.
    if (request.hasOption(SIG_TYPE_ENVELOPING)) {
        DOMElement* object = document->createElement(XMLChText(qualifiedName(dsPrefix.c_str(), "Object")));
        document->getDocumentElement()->appendChild(signatureElement);
        signatureElement->appendChild(object);
        if (base64Literal) {
            // One Id serves both the Object's attribute and the reference's "#" URI; if they
            // differed, the reference would find no target.
            const std::string id = ids.nextId(std::string(), document, -1);
            insertBase64Content(input, object);
            object->setAttribute(XMLChText(idAttributeName), XMLChText(id));
            DSIGReference* reference = signature->createReference(XMLChText("#" + id), digestMethodUri(digestType));
            // XAdES describes a signed data object by pointing at the Id of its ds:Reference, so
            // the reference needs an Id of its own.
            if (xades)
                reference->setId(XMLChText(makeId("xades-ref-", document)));
            // With this transform the digest covers the decoded bytes, not the Base64 text in the
            // Object.
            reference->appendBase64Transform();
        } else if (parser.getDocument() && parser.getDocument()->getDocumentElement()) {
            // A DOM node can't be inserted into another document, so the parsed root is brought in
            // as a deep copy and the parser's own tree keeps its root.
            object->appendChild(document->importNode(parser.getDocument()->getDocumentElement(), true));
        }
        contentParent = object;
    }
    return result.error;
}

// The provider owns the returned signature and must outlive its use. The pretty-print and prefix
// settings come before createBlankSignature because they shape the elements it makes.
DSIGSignature* XmlContext::createSignatureTemplate(XSECProvider& provider, DOMDocument* document,
                                                   DOMElement*& signatureElement, SignatureMethod method,
                                                   int digestType)
{
    logDebugFormat("Creating blank DSIG signature.");
    DSIGSignature* signature = provider.newSignature();
    const XMLChText idName(idAttributeName);
    // Taken out before it is entered, so that the name doesn't stand twice if the signature
    // already knew it.
    signature->deregisterIdAttributeName(idName);
    signature->registerIdAttributeName(idName);
    // Without a DTD no attribute is typed as an ID, so "#id" references must be resolved by
    // attribute name.
    signature->setIdByAttributeName(true);
    if (!request.hasOption(VAXEL_OPTION_PRETTY_PRINT))
        signature->setPrettyPrint(false);
    if (!request.hasOption(VAXEL_OPTION_EXCLUDE_DS_PREFIX))
        signature->setDSIGNSPrefix(XMLChText("ds"));
    // Either option selects exclusive canonicalization, which leaves out unused namespaces
    // inherited from ancestors, so SignedInfo keeps its digest when placed in other surroundings.
    // Otherwise inclusive canonicalization is used; both variants omit comments.
    const bool exclusive = request.hasOption(VAXEL_OPTION_ONLY_HASH_VALUES) || request.hasOption(VAXEL_EXCLUSIVE_CANON);
    const XMLCh* canonicalization =
        exclusive ? DSIGConstants::s_unicodeStrURIEXC_C14N_NOC : DSIGConstants::s_unicodeStrURIC14N_NOC;
    signatureElement =
        signature->createBlankSignature(document, canonicalization, signatureMethodUri(method, digestType));
    return signature;
}

// A non-empty HMAC password takes precedence, and the signer is then not looked at. The key is
// handed to the caller and not freed here. Null doesn't always come with an error: a missing
// signer or an HMAC key that can't be created leaves result unchanged.
XSECCryptoKey* XmlContext::createSigningKey(Crypto::Certificate* signer, SigningResult& result)
{
    if (!request.hmacPassword.empty()) {
        logDebugFormat("Creating HMAC signing object");
        Crypto::Platform* platform = Crypto::defaultPlatform();
        XSECCryptoKeyHMAC* key = platform ? platform->CreateHMACKey() : nullptr;
        if (key) {
            // The password's bytes up to its first zero byte.
            std::string password(request.hmacPassword.c_str());
            // verifySignatureElement cuts the password at the first zero byte in the same way.
            // Both places must stay alike, or a password holding a zero byte would sign with one
            // key and verify with another.
            key->setKey(reinterpret_cast<unsigned char*>(password.data()), static_cast<unsigned int>(password.size()));
        }
        return key;
    }
    if (!signer)
        return nullptr;
    if (checkSigningCertificate(signer, result) != ResultCode::Success)
        return nullptr;
    // Refused before the private key is asked for: the library would sign, and then fail to
    // write a longer r and s into the signature value.
    const unsigned int q = dsaQBits(signer);
    // A Q of 160 bits passes and one of 256 is refused. Keys that aren't DSA report 0 and pass as
    // well.
    if (q > xmlDsaQBits) {
        logDebugFormat("The signer's DSA key has a %u-bit Q", q);
        result.setError(ResultCode::DomError,
                        std::string(ResultText::DsaQTooLong) + "; this key's Q has " + std::to_string(q) + " bits");
        return nullptr;
    }
    logDebugFormat("Creating RSA/DSA/ECDSA key");
    XSECCryptoKey* key = signer->CreateKeyObject();
    if (!key)
        result.setCatalogueError(ResultCode::NoPrivateKey, noPrivateKeyText,
                                 static_cast<std::int16_t>(request.language));
    return key;
}

// Gives prefix plus a generated part. With the GUID option that part comes from makeWatermarkId
// and signingTime, and neither the document nor idCounter is consulted.
std::string XmlContext::makeId(const std::string& prefix, DOMDocument* document)
{
    if (request.hasOption(VAXEL_OPTION_GUID_FOR_ID))
        return prefix + makeWatermarkId(signingTime);
    int counter = idCounter;
    const std::string id =
        usedIds ? usedIds->makeUnique(document, prefix, counter) : makeUniqueId(document, prefix, counter);
    // Stores the counter as the call left it, so the next Id doesn't start the search again from
    // the old value.
    idCounter = counter;
    return id;
}

// Ids come from makeId, so they are GUID-like or counted depending on the request. The elements
// are looked up by qualified name: one written with a prefix other than dsPrefix isn't found and
// silently stays without an Id.
void XmlContext::setDefaultIds(DOMElement* signatureElement)
{
    logDebugFormat("Using UUID generated Ids");
    DOMDocument* document = signatureElement->getOwnerDocument();
    for (const char* name : {"SignedInfo", "SignatureValue"}) {
        DOMNodeList* found = signatureElement->getElementsByTagName(XMLChText(qualifiedName(dsPrefix.c_str(), name)));
        // The first match is the signature's own element, because SignedInfo and SignatureValue
        // precede any Object that might hold a nested signature.
        if (found->getLength() > 0)
            static_cast<DOMElement*>(found->item(0))
                ->setAttribute(XMLChText("Id"), XMLChText(makeId(std::string(name) + "-", document)));
    }
}

void XmlContext::insertBase64Content(const std::string& text, DOMElement* object)
{
    logDebugFormat("BASE64 input text, inserting...");
    // Drops the CR of each CR LF pair, so "ab\r\ncd" becomes "ab\ncd", while a lone CR stays. A CR
    // kept in the DOM would be serialized as a character reference. Looking one character ahead
    // stays in bounds because the text ends in a zero.
    std::string copy;
    copy.reserve(text.size());
    const char* c = text.c_str();  // up to the terminating zero
    for (; *c; ++c)
        if (!(c[0] == '\r' && c[1] == '\n'))
            copy += *c;
    object->setAttribute(XMLChText("Encoding"), XMLChText("Base64"));
    // The first seven characters are cut after the CRs are gone: a cleaned text of ten characters
    // keeps its last three, and one of seven or fewer gives an empty node.
    const std::string content = copy.size() > 7 ? copy.substr(7) : std::string();
    object->appendChild(object->getOwnerDocument()->createTextNode(XMLChText(content)));
}

namespace {

// The reference to the SignedProperties: its Type by XAdES version, exclusive canonicalization.
DSIGReference* signedPropertiesReference(DSIGSignature* signature, const std::string& signedPropertiesId,
                                         int digestType, bool version111)
{
    DSIGReference* reference =
        signature->createReference(XMLChText("#" + signedPropertiesId), digestMethodUri(digestType),
                                   XMLChText(version111 ? signedPropertiesType111 : signedPropertiesType132));
    // Exclusive canonicalization keeps the digest of the properties independent of namespaces
    // declared further up in the document.
    reference->appendCanonicalizationTransform(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC);
    return reference;
}

}  // namespace

// Without a signer no properties are built and signatureId is left untouched, yet the reference is
// still created; an element with signedPropertiesId must then come from elsewhere.
DSIGReference* XmlContext::addXadesProperties(DOMDocument* document, DOMElement* signatureElement,
                                              Crypto::Certificate* signer, const std::string& signedPropertiesId,
                                              std::string& signatureId, DSIGSignature* signature, int digestType,
                                              const std::vector<std::string>& mimeTypes)
{
    // Decides both the namespace of the properties and the Type of their reference, which have to
    // name the same XAdES version.
    const bool version111 = request.hasOption(VAXEL_OPTION_XADES_ESLOG);
    if (signer) {
        logDebugFormat("Adding Xades extensions.");
        const std::string digest = base64Encode(signer->GetSHA256Hash());
        XadesContext xadesContext(request.hasOption(VAXEL_OPTION_PRETTY_PRINT),
                                  version111 ? XmlNames::xades111 : XmlNames::xades132);
        xadesContext.document = document;
        xadesContext.signatureElement = signatureElement;
        xadesContext.dsPrefix = dsPrefix;
        const bool useGuid = request.hasOption(VAXEL_OPTION_GUID_FOR_ID);
        QualifyingProps properties(xadesContext);
        // The counter is passed by address to each Add call, so the Ids made there and those of
        // makeId continue one sequence.
        properties.AddSigningTime(signingTime, &idCounter, false, useGuid);
        signatureId = properties.getSignatureId();
        properties.AddSigningCertificate(digest, signer->GetIssuerDN(), BigIntegerToString(signer->GetSerialNumber()),
                                         request.hasOption(VAXEL_OPTION_XADESV2_BES), &idCounter, false, useGuid);
        properties.AddSignaturePolicyImplied(&idCounter, false, useGuid);
        properties.AddDataObjectFormats(signature, mimeTypes, &idCounter, false, useGuid);
        // Must be the same Id as in the reference created below, while Target has to point at the
        // Id of the enclosing signature.
        properties.SetSignedPropertiesId(signedPropertiesId);
        properties.SetTarget("#" + signatureId);
    }
    return signedPropertiesReference(signature, signedPropertiesId, digestType, version111);
}

// A reduced form of addXadesProperties for signatures without certificate data: signing time is
// the only property added, and no signer is needed.
DSIGReference* XmlContext::addSigningTimeProperties(DOMDocument* document, DOMElement* signatureElement,
                                                    DSIGSignature* signature, const std::string& signedPropertiesId,
                                                    std::string& signatureId, int digestType)
{
    const bool version111 = request.hasOption(VAXEL_OPTION_XADES_ESLOG);
    XadesContext xadesContext(request.hasOption(VAXEL_OPTION_PRETTY_PRINT),
                              version111 ? XmlNames::xades111 : XmlNames::xades132);
    xadesContext.document = document;
    xadesContext.signatureElement = signatureElement;
    xadesContext.dsPrefix = dsPrefix;
    QualifyingProps properties(xadesContext);
    properties.AddSigningTime(signingTime, &idCounter, false, request.hasOption(VAXEL_OPTION_GUID_FOR_ID));
    signatureId = properties.getSignatureId();
    properties.SetSignedPropertiesId(signedPropertiesId);
    properties.SetTarget("#" + signatureId);
    // Without this reference the signing time would stand in the document but not be covered by
    // the signature.
    return signedPropertiesReference(signature, signedPropertiesId, digestType, version111);
}
