/*
 * Builds the request that carries a digest to the time-stamp service, and reads such a request
 * back. The constructor turns a hash type into an algorithm URI and stores the digest;
 * GenerateNonce has to run before ToElement if the request is to carry a nonce. Policy and nonce
 * are optional both ways, the digest is required when reading.
 */
#include "xmlsig/XmlTimeStampRequest.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"

using namespace xercesc;
using namespace XmlProtocolDom;

namespace {

constexpr unsigned nonceHalfRange = 32768;  // each half of a nonce lies in 0..32767

unsigned randomHalf()
{
    unsigned char bytes[2];
    // RAND_bytes returns 1 on success; with any other result the bytes must not be used, so no
    // nonce is made.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("could not create nonce");
    // The two bytes form 0..65535, an exact double of the range, so the remainder favours no
    // value: 0x80 0x05 is 32773 and gives 5.
    return ((unsigned(bytes[0]) << 8) | bytes[1]) % nonceHalfRange;
}

}  // namespace

XmlTimeStampRequest::XmlTimeStampRequest(const unsigned char* digest, std::size_t length, int hashType)
    : digestRecord(XmlTimeStampDigest::algorithmForHashType(hashType), digest, length)
{
}

std::string XmlTimeStampRequest::GenerateNonce()
{
    // The halves are joined as text without padding: 5 and 32767 give "532767", 0 and 7 give "07".
    // The result has to be compared as text, since a number would lose the leading zero.
    nonceText = std::to_string(randomHalf()) + std::to_string(randomHalf());
    return nonceText;
}

DOMElement* XmlTimeStampRequest::ToElement(DOMDocument* document) const
{
    DOMElement* request = createTsElement(document, "TimeStampRequest");
    if (!policyId.empty()) {
        DOMElement* policy = createTsElement(document, "Policy");
        policy->setAttribute(XMLChText("id"), XMLChText(policyId));
        request->appendChild(policy);
    }
    request->appendChild(digestRecord.ToElement(document));
    if (!nonceText.empty()) {
        DOMElement* nonce = createTsElement(document, "Nonce");
        appendText(nonce, nonceText);
        request->appendChild(nonce);
    }
    return request;
}

void XmlTimeStampRequest::Load(DOMElement* element)
{
    DOMElement* digest = findDescendant(element, XmlNames::timeStampProtocol, "Digest");
    if (!digest)
        throw XMLTimeStampException("Missing element 'Digest'");
    // The digest is replaced first; a missing or empty policy or nonce then keeps its former
    // value.
    digestRecord.Load(digest);
    if (DOMElement* policy = findDescendant(element, XmlNames::timeStampProtocol, "Policy")) {
        const std::string id = attribute(policy, "id");
        if (!id.empty())
            policyId = id;
    }
    if (DOMElement* nonce = findDescendant(element, XmlNames::timeStampProtocol, "Nonce")) {
        const std::string text = firstChildText(nonce);
        if (!text.empty()) {
            if (!isDecimalInteger(text))
                throw XMLTimeStampException("Cannot parse element 'Nonce' as integer");
            nonceText = text;
        }
    }
}
