/*
 * Obtains one time stamp over the network: Execute puts the digest and a fresh nonce into a
 * request document, exchanges it with the service and takes the answer through a row of checks
 * before it keeps the authority's signature as text. ImportSignature later parses that text and
 * copies it into the caller's document. Execute has to come first, since ImportSignature takes the
 * existence of the request document as the sign that it ran. The signature text is stored after
 * the last check, so a refused answer leaves nothing to import.
 */
#include "xmlsig/XmlTimeStampClient.h"

#include <algorithm>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>

#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/UntrustedXml.h"
#include "signing/Base64.h"
#include "signing/TimestampRecord.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/SoapTransport.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"
#include "xmlsig/XmlTimeStampAnswer.h"
#include "xmlsig/XmlTimeStampRequest.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace {

constexpr int noSignature = 17;
constexpr int foreignNonce = 18;
constexpr int notGranted = 19;
constexpr int signatureNotDirect = 20;
constexpr int failedCheck = 25;

}  // namespace

// The length is clamped to 0..256: -5 becomes 0 and 300 becomes 256. A null url becomes an empty
// text, because a std::string must not be built from a null pointer.
XmlTimeStampClient::XmlTimeStampClient(const unsigned char* bytes, int length, const char* url)
    : dataLength(std::max(0, std::min(length, maxDataLength))), serviceUrl(url ? url : "")
{
    if (bytes && dataLength > 0)
        std::copy(bytes, bytes + dataLength, data);
}

XmlTimeStampClient::~XmlTimeStampClient()
{
    ReleaseDocuments();
}

// Drops the signature text together with the document, so that a second Execute that fails cannot
// leave the signature of an earlier answer behind.
void XmlTimeStampClient::ReleaseDocuments()
{
    if (requestDocument)
        requestDocument->release();
    requestDocument = nullptr;
    rootSignature.clear();
}

void XmlTimeStampClient::CreateDocument()
{
    ReleaseDocuments();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(XMLChText("Core"));
    // The ROOT element is a placeholder that Execute replaces with tsa:service.
    requestDocument = implementation->createDocument(nullptr, XMLChText("ROOT"), nullptr);
}

void XmlTimeStampClient::Execute(int hashType, TimestampRecord& record)
{
    CreateDocument();
    XmlTimeStampRequest request(data, static_cast<std::size_t>(dataLength), hashType);
    // Must precede ToElement, which writes a Nonce element only when a nonce is already set.
    const std::string nonce = request.GenerateNonce();
    DOMElement* service =
        requestDocument->createElementNS(XMLChText(XmlNames::timeStampService), XMLChText("tsa:service"));
    service->appendChild(request.ToElement(requestDocument));
    // replaceChild hands back the placeholder it removed; releasing it frees the node now instead
    // of with the whole document.
    requestDocument->replaceChild(service, requestDocument->getDocumentElement())->release();

    // The answer is read in the XML process; what comes back is checked here.
    const XmlTimeStampAnswer answer =
        XmlTimeStampAnswer::read(SoapTransport::exchange(serviceUrl, requestDocument, nullptr));
    if (answer.signature.empty())
        throw XAdES::Exception(noSignature);
    answer.checkComplete();
    if (!answer.granted)
        throw XAdES::Exception(notGranted);
    // From here on a throw leaves record filled, so a caller must not take a filled record as a
    // sign of success.
    record = answer.info;
    if (answer.info.nonce != nonce)
        throw XAdES::Exception(foreignNonce);

    // The signature that will be kept must verify and must sign this answer's content.
    if (answer.authority < 0)
        throw XAdES::Exception(-answer.authority);
    // Only 1 passes. A negative value was thrown above as its positive number, for instance -25 as
    // exception 25, so 0 and values above 1 end here.
    if (answer.authority != 1) {
        logDebugFormat("XML time stamp: the authority's signature is not valid or not trusted");
        throw XAdES::Exception(failedCheck);
    }
    // The digest is compared as bytes, not as Base64 text. Algorithm and nonce are compared with
    // those of the signed content too, because the nonce test above looked at answer.info and not
    // at signedInfo.
    const std::vector<unsigned char> ours(data, data + dataLength);
    if (base64Decode(answer.signedInfo.digest) != ours ||
        answer.signedInfo.digestAlg != XmlTimeStampDigest::algorithmForHashType(hashType) ||
        answer.signedInfo.nonce != nonce) {
        logDebugFormat("XML time stamp: the signed TimeStampInfo does not answer this request");
        throw XAdES::Exception(failedCheck);
    }
    rootSignature = answer.rootSignature;
}

DOMElement* XmlTimeStampClient::ImportSignature(DOMDocument* target)
{
    if (!requestDocument || !target)
        return nullptr;
    if (rootSignature.empty())
        throw XAdES::Exception(signatureNotDirect);
    // The authority's signature as the XML process wrote it, after it checked it: parsed as
    // everything from outside is, with its limits.
    BoundedDomParser parser;
    DOMTreeErrorReporter reporter;
    UntrustedXml guard(parser);
    parser.setErrorHandler(&reporter);
    // Without namespace processing the copied elements would carry no namespace URI, and lookups
    // by namespace would miss them.
    parser.setDoNamespaces(true);
    // The last argument, false, leaves the buffer with rootSignature, which must stay unchanged
    // while the parser reads it.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(rootSignature.data()), rootSignature.size(),
                             "TimeStampSignature", false);
    parser.parse(source);
    // The reporter is declared after the parser and so destroyed before it; detaching it leaves
    // the parser no dangling pointer.
    parser.setErrorHandler(nullptr);
    if (parser.getErrorCount() != 0 || !parser.getDocument() || !parser.getDocument()->getDocumentElement())
        throw XAdES::Exception(signatureNotDirect);
    // The deep copy belongs to target, while the parsed document goes away with the parser on
    // return.
    return static_cast<DOMElement*>(target->importNode(parser.getDocument()->getDocumentElement(), true));
}
