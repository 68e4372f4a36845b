/*
 * Converts a digest between raw bytes, Base64 text and a ts:Digest element, and maps hash type
 * numbers to algorithm URIs and back. setValue and setBytes each fill both the text and the bytes,
 * so the two forms stay in step; Load goes through setValue once its input has passed the checks,
 * and ToElement writes the text. A Transforms element is held by plain pointer, so its document
 * must live until the last ToElement call that copies it.
 */
#include "xmlsig/XmlTimeStampDigest.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "signing/Base64.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"

using namespace xercesc;
using namespace XmlProtocolDom;

namespace {

constexpr const char* sha1Uri = "http://www.w3.org/2000/09/xmldsig#sha1";
constexpr const char* sha256Uri = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* sha384Uri = "http://www.w3.org/2001/04/xmldsig-more#sha384";
constexpr const char* sha512Uri = "http://www.w3.org/2001/04/xmlenc#sha512";

// Base64 text as the protocol writes it: the alphabet, padding and white space only.
bool isBase64Text(const std::string& text)
{
    // Looks at single characters only, not at length or at the place of the padding: "A=B" passes
    // here and is left to base64Decode.
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!ok)
            return false;
    }
    // Empty text passes as well; Load rejects it before it calls this.
    return true;
}

}  // namespace

XmlTimeStampDigest::XmlTimeStampDigest(const std::string& algorithm) : algorithmUri(algorithm) {}

XmlTimeStampDigest::XmlTimeStampDigest(const std::string& algorithm, const unsigned char* bytes, std::size_t length)
    : algorithmUri(algorithm)
{
    setBytes(bytes, length);
}

std::string XmlTimeStampDigest::algorithmForHashType(int hashType)
{
    switch (hashType) {
        case 4:
            return sha256Uri;
        case 5:
            return sha384Uri;
        case 6:
            return sha512Uri;
        // Unknown numbers fall back to SHA-1, so the mapping does not round-trip for them: 0 gives
        // the SHA-1 URI, for which hashType returns 1.
        default:
            return sha1Uri;
    }
}

// The URI has to match exactly, letter case included; an empty or unknown one gives 0.
int XmlTimeStampDigest::hashType() const
{
    if (algorithmUri == sha1Uri)
        return 1;
    if (algorithmUri == sha256Uri)
        return 4;
    if (algorithmUri == sha384Uri)
        return 5;
    if (algorithmUri == sha512Uri)
        return 6;
    return 0;
}

void XmlTimeStampDigest::setValue(const std::string& text)
{
    // The text is kept as given, so white space inside it reappears in value() and in the written
    // element. setBytes produces fresh text instead.
    base64 = text;
    digestBytes = base64Decode(text);
}

void XmlTimeStampDigest::setBytes(const unsigned char* bytes, std::size_t length)
{
    digestBytes.assign(bytes, bytes + length);
    base64 = base64Encode(digestBytes);
}

void XmlTimeStampDigest::Load(DOMElement* element)
{
    DOMElement* method = findDescendant(element, XmlNames::dsig, "DigestMethod");
    if (!method)
        throw XMLTimeStampException("Missing element 'DigestMethod'");
    const std::string algorithm = attribute(method, "Algorithm");
    if (algorithm.empty())
        throw XMLTimeStampException("Element 'DigestMethod' has no 'Algorithm' attribute");
    // Already stored when the DigestValue checks run: a throw below leaves the new algorithm
    // beside the old digest, so do not use the object after a failed Load.
    algorithmUri = algorithm;
    DOMElement* value = findDescendant(element, XmlNames::dsig, "DigestValue");
    if (!value)
        throw XMLTimeStampException("Missing element 'DigestValue'");
    const std::string text = firstChildText(value);
    if (text.empty())
        throw XMLTimeStampException("Empty element 'DigestValue'");
    if (!isBase64Text(text))
        throw XMLTimeStampException("Cannot decode 'DigestValue' as base64: ");
    setValue(text);
    // Optional: without such an element the pointer becomes null, which also clears one from an
    // earlier Load.
    transformsElement = findDescendant(element, XmlNames::dsig, "Transforms");
}

DOMElement* XmlTimeStampDigest::ToElement(DOMDocument* document) const
{
    DOMElement* digest = createTsElement(document, "Digest");
    // A node of another document cannot be appended directly, hence the deep import. Transforms
    // goes first, then DigestMethod and DigestValue, the same order as in a ds:Reference.
    if (transformsElement)
        digest->appendChild(document->importNode(transformsElement, true));
    DOMElement* method = createDsElement(document, "DigestMethod");
    method->setAttribute(XMLChText("Algorithm"), XMLChText(algorithmUri));
    digest->appendChild(method);
    DOMElement* value = createDsElement(document, "DigestValue");
    appendText(value, base64);
    digest->appendChild(value);
    return digest;
}
