#include "xmlsig/XmlTimeStampClient.h"

#include <algorithm>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>

#include "base/LogFormat.h"
#include "crypto/PlatformRegistry.h"
#include "signing/TimestampRecord.h"
#include "xmlsig/SoapTransport.h"
#include "xmlsig/TimeStampAuthoritySignature.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"
#include "xmlsig/XmlTimeStampRequest.h"
#include "xmlsig/XmlTimeStampResponse.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace {

constexpr int noSignature = 17;
constexpr int foreignNonce = 18;
constexpr int notGranted = 19;
constexpr int signatureNotDirect = 20;
constexpr int failedCheck = 25;

}  // namespace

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

void XmlTimeStampClient::ReleaseDocuments()
{
    if (requestDocument)
        requestDocument->release();
    requestDocument = nullptr;
    if (responseDocument)
        responseDocument->release();
    responseDocument = nullptr;
}

void XmlTimeStampClient::CreateDocument()
{
    ReleaseDocuments();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(XMLChText("Core"));
    requestDocument = implementation->createDocument(nullptr, XMLChText("ROOT"), nullptr);
}

void XmlTimeStampClient::Execute(int hashType, TimestampRecord& record)
{
    CreateDocument();
    XmlTimeStampRequest request(data, static_cast<std::size_t>(dataLength), hashType);
    const std::string nonce = request.GenerateNonce();
    DOMElement* service =
        requestDocument->createElementNS(XMLChText(XmlNames::timeStampService), XMLChText("tsa:service"));
    service->appendChild(request.ToElement(requestDocument));
    requestDocument->replaceChild(service, requestDocument->getDocumentElement())->release();

    responseDocument = SoapTransport::send(serviceUrl, requestDocument, nullptr);
    DOMElement* root = responseDocument ? responseDocument->getDocumentElement() : nullptr;
    if (!root || !XmlProtocolDom::findDescendant(root, XmlNames::dsig, "Signature"))
        throw XAdES::Exception(noSignature);

    XmlTimeStampResponse response;
    response.Load(root);
    if (!response.statusInfo().isGranted())
        throw XAdES::Exception(notGranted);
    const XmlTimeStampInfo* info = response.timeStampInfo();
    record.policy = info->policy();
    record.digest = info->digest() ? info->digest()->value() : std::string();
    record.digestAlg = info->digest() ? info->digest()->algorithm() : std::string();
    record.creationTime = formatUtcTime(info->creationTime());
    record.serialNumber = info->serialNumber();
    record.nonce = info->nonce();
    if (info->nonce() != nonce)
        throw XAdES::Exception(foreignNonce);

    // The signature that will be kept must verify and must sign this answer's content.
    XAdES::ChildIterator direct(root, XMLChText(XmlNames::dsig), XMLChText("Signature"));
    DOMElement* signature = direct.next();
    if (!signature)
        signature = response.signature();
    TimeStampAuthoritySignature authority;
    if (!authority.verify(signature, Crypto::defaultPlatform())) {
        logDebugFormat("XML time stamp: the authority's signature is not valid or not trusted");
        throw XAdES::Exception(failedCheck);
    }
    XmlTimeStampInfo signedInfo;
    signedInfo.Load(authority.findTimeStampInfo(signature));
    const std::vector<unsigned char> ours(data, data + dataLength);
    if (!signedInfo.digest() || signedInfo.digest()->bytes() != ours ||
        signedInfo.digest()->algorithm() != XmlTimeStampDigest::algorithmForHashType(hashType) ||
        signedInfo.nonce() != nonce) {
        logDebugFormat("XML time stamp: the signed TimeStampInfo does not answer this request");
        throw XAdES::Exception(failedCheck);
    }
}

DOMElement* XmlTimeStampClient::ImportSignature(DOMDocument* target)
{
    if (!responseDocument || !target)
        return nullptr;
    XAdES::ChildIterator signatures(responseDocument->getDocumentElement(), XMLChText(XmlNames::dsig),
                                    XMLChText("Signature"));
    DOMElement* signature = signatures.next();
    if (!signature)
        throw XAdES::Exception(signatureNotDirect);
    return static_cast<DOMElement*>(target->importNode(signature, true));
}
