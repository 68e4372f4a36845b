/*
 * Turns the hints in a ds:KeyInfo into a certificate. findCertificateForKeyInfo creates a store
 * for each registered platform and hands it to matchKeyInfoInStore, which tries one kind of hint
 * after another, from the certificate itself down to the subject name, and stops at the first
 * match. A hint that is absent, unusable or unmatched only leads to the next one. The helpers in
 * the unnamed namespace find elements by local name and turn their text into names, numbers and
 * keys.
 */
#include "xmlsig/KeyInfoLookup.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <memory>
#include <string>
#include <vector>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/util/XMLString.hpp>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "crypto/PlatformRegistry.h"
#include "crypto/PublicKeyDSS.h"
#include "crypto/PublicKeyECDSA.h"
#include "crypto/PublicKeyRSA.h"
#include "signing/Base64.h"
#include "signing/BigIntegerText.h"
#include "signing/DocumentOrder.h"
#include "xmlsig/XMLChText.h"

// xml-security-c's reader of XML-DSig distinguished names (escapes undone); its header is
// not installed. The result comes from XMLString::replicate.
XMLCh* decodeDName(const XMLCh* toDecode);

using namespace xercesc;

namespace {

constexpr int personalStore = 0;

// The first element below root (depth first, document order) with that local name.
DOMElement* findByLocalName(DOMElement* root, const char* localName)
{
    const XMLChText name(localName);
    // Namespaces are not compared, so the prefix a document uses does not matter. Nodes made
    // without namespace support have a null local name; for them the node name is compared
    // instead. root is excluded because only elements below it count.
    return findInDocumentOrder(root, true, [&](DOMElement* element) {
        return element != root &&
               sameText(element->getLocalName() ? element->getLocalName() : element->getNodeName(), name.get());
    });
}

std::string textOf(DOMElement* element)
{
    return element ? utf8Text(element->getTextContent()) : std::string();
}

std::string decodedName(DOMElement* element)
{
    // The decoded name is a separate Xerces allocation: it is copied into text first and then
    // given back through XMLString::release, not delete.
    XMLCh* decoded = decodeDName(element->getTextContent());
    const std::string text = utf8Text(decoded);
    if (decoded)
        XMLString::release(&decoded);
    return text;
}

BigInteger keyValue(DOMElement* parent, const char* name)
{
    DOMElement* element = findByLocalName(parent, name);
    const std::string text = textOf(element);
    // A missing element is passed on as null, an element without text as an empty string. text is
    // a named local so that the pointer stays valid during the call.
    return base64ToBigInteger(element ? text.c_str() : nullptr);
}

// dsig11:ECKeyValue as signatures carry it: the curve's URI ("urn:oid:" and the curve's OID)
// in NamedCurve and the Base64 of the public point in PublicKey.
Crypto::PublicKeyECDSA ecKeyValue(DOMElement* ecKeyValue)
{
    DOMElement* curve = findByLocalName(ecKeyValue, "NamedCurve");
    DOMElement* point = findByLocalName(ecKeyValue, "PublicKey");
    if (!curve || !point)
        return Crypto::PublicKeyECDSA();
    return Crypto::PublicKeyECDSA(utf8Text(curve->getAttribute(XMLChText("URI"))), base64Decode(textOf(point)));
}

Crypto::Certificate* copyOf(Crypto::Certificate* found)
{
    // The clone does not depend on the store, which findCertificateForKeyInfo destroys before its
    // caller sees the result.
    return found ? found->Clone() : nullptr;
}

}  // namespace

Crypto::Certificate* matchKeyInfoInStore(DOMElement* keyInfo, bool storesOnly, Crypto::CertStore* store,
                                         bool searchFlag, bool firstPass)
{
    if (!keyInfo || !store)
        return nullptr;
    // A null platform only rules out the X509Certificate step; the searches by key, serial number,
    // identifier and name still run.
    Crypto::Platform* platform = store->getPlatform();
    if (!store->Open(personalStore))
        return nullptr;

    if (DOMElement* element = findByLocalName(keyInfo, "X509Certificate")) {
        const std::vector<unsigned char> der = base64Decode(textOf(element));
        // fromRawData does not copy the bytes, so der has to stay alive and unchanged until the
        // hash is made.
        if (platform && !der.empty()) {
            // SHA-1 is SHA-1 on every platform; Qt's needs no provider set up per call.
            const QByteArray sha1 = QCryptographicHash::hash(
                QByteArray::fromRawData(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size())),
                QCryptographicHash::Sha1);
            const std::vector<unsigned char> thumbprint(sha1.begin(), sha1.end());
            if (Crypto::Certificate* found = store->FindBySha1Hash(thumbprint, searchFlag))
                return copyOf(found);
        }
        // Reached only in the second pass, when the first has already tried every hint in every
        // store without success, so a stored certificate takes precedence over the embedded one.
        if (!storesOnly && !firstPass && platform && !der.empty()) {
            std::unique_ptr<Crypto::Certificate> embedded(
                platform->CreateCertificate(der.data(), static_cast<int>(der.size())));
            // An embedded certificate without a subject name is dropped and the remaining hints
            // are tried. release() hands the object to the caller directly; no clone is needed, as
            // no store holds it.
            if (embedded && !embedded->GetSubjectDN().empty())
                return embedded.release();
        }
    }
    if (DOMElement* rsa = findByLocalName(keyInfo, "RSAKeyValue")) {
        Crypto::PublicKeyRSA key(keyValue(rsa, "Modulus"), keyValue(rsa, "Exponent"));
        if (Crypto::Certificate* found = store->FindByMatcher(&key, searchFlag))
            return copyOf(found);
    }
    // DSA and EC keys only sign: decryption (stores-only) has no use for them.
    if (!storesOnly) {
        if (DOMElement* dsa = findByLocalName(keyInfo, "DSAKeyValue")) {
            Crypto::PublicKeyDSS key(keyValue(dsa, "P"), keyValue(dsa, "Q"), keyValue(dsa, "G"), keyValue(dsa, "Y"));
            if (Crypto::Certificate* found = store->FindByMatcher(&key, searchFlag))
                return copyOf(found);
        }
        if (DOMElement* ec = findByLocalName(keyInfo, "ECKeyValue")) {
            Crypto::PublicKeyECDSA key = ecKeyValue(ec);
            // ecKeyValue returns a default key when NamedCurve or PublicKey is missing; a key
            // without curve or point is not searched for.
            if (!key.GetCurveName().empty() && !key.GetPoint().empty())
                if (Crypto::Certificate* found = store->FindByMatcher(&key, searchFlag))
                    return copyOf(found);
        }
    }
    if (DOMElement* issuerSerial = findByLocalName(keyInfo, "X509IssuerSerial")) {
        DOMElement* issuer = findByLocalName(issuerSerial, "X509IssuerName");
        DOMElement* serial = findByLocalName(issuerSerial, "X509SerialNumber");
        if (issuer && serial) {
            // The conversion of the serial number may throw. Catching it here keeps a malformed
            // number from ending the lookup, so X509SKI and X509SubjectName still get their turn.
            try {
                const BigInteger number = StringToBigInteger(textOf(serial));
                if (Crypto::Certificate* found = store->FindByIssuerSerial(decodedName(issuer), number, false))
                    return copyOf(found);
            } catch (...) {
                // A serial number that is not decimal names no certificate.
            }
        }
    }
    if (DOMElement* ski = findByLocalName(keyInfo, "X509SKI")) {
        const std::vector<unsigned char> identifier = base64Decode(textOf(ski));
        if (!identifier.empty())
            if (Crypto::Certificate* found = store->FindByKeyIdentifier(identifier, searchFlag))
                return copyOf(found);
    }
    if (DOMElement* subject = findByLocalName(keyInfo, "X509SubjectName")) {
        if (Crypto::Certificate* found = store->FindBySubject(decodedName(subject), searchFlag))
            return copyOf(found);
    }
    return nullptr;
}

Crypto::Certificate* findCertificateForKeyInfo(DOMElement* keyInfo, bool storesOnly, bool searchFlag)
{
    if (!keyInfo)
        return nullptr;
    // The passes form the outer loop on purpose. With two platforms, A and B, the order is A, B,
    // A, B: a match in B's store in pass 1 wins over the embedded certificate that A could supply
    // in pass 2. Swapping the loops would reverse that.
    for (const bool firstPass : {true, false}) {
        for (const auto& [number, platform] : Crypto::registeredPlatforms()) {
            // Each platform gets a new store in each pass, destroyed at the end of the iteration.
            // A null store needs no check here, since matchKeyInfoInStore returns null for it.
            std::unique_ptr<Crypto::CertStore> store(platform->CreateCertStore());
            if (Crypto::Certificate* found =
                    matchKeyInfoInStore(keyInfo, storesOnly, store.get(), searchFlag, firstPass))
                return found;
        }
    }
    return nullptr;
}
