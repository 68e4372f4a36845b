#include "xmlsig/XmlTimeStampAnswer.h"

#include <cstdio>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/framework/XSECException.hpp>

#include "crypto/PlatformRegistry.h"
#include "signing/ResultCodes.h"
#include "signing/XmlDocumentWorker.h"
#include "xmlsig/SoapTransport.h"
#include "xmlsig/TimeStampAuthoritySignature.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"
#include "xmlsig/XmlTimeStampResponse.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;

namespace {

// How the process answers (readHere to read): an answer that does not parse as XML comes back
// as a document that cannot be read, as a refusal of the process does; a response without a part
// it must have comes back with the code below; a read answer with Success, its status as the
// message. The fields that are no result's of their own travel as follows: the root's signature
// in filename, "<granted> <authority>" in resultBase64, the TimeStampInfo and the signed one in
// timestamps.
constexpr int incompleteResponse = ResultCode::XmlParseError2;
const std::string parseFailure = "Error parsing response message";

std::string written(DOMElement* element)
{
    std::string text;
    if (element)
        XmlContext::writeOutput(element, nullptr, text);
    return text;
}

// The authority's signature checked; the TimeStampInfo it signs into signedInfo when it verifies.
int checkAuthority(DOMElement* signature, TimestampRecord& signedInfo)
{
    try {
        TimeStampAuthoritySignature authority;
        if (!authority.verify(signature, Crypto::defaultPlatform()))
            return 0;
        XmlTimeStampInfo info;
        info.Load(authority.findTimeStampInfo(signature));
        signedInfo = XmlTimeStampAnswer::recordOf(info);
        return 1;
    } catch (const XAdES::Exception& e) {
        return -e.code;
    } catch (const XMLTimeStampException&) {
        return 0;
    } catch (const char*) {
        return 0;
    }
}

}  // namespace

TimestampRecord XmlTimeStampAnswer::recordOf(const XmlTimeStampInfo& info)
{
    TimestampRecord record;
    record.policy = info.policy();
    record.digest = info.digest() ? info.digest()->value() : std::string();
    record.digestAlg = info.digest() ? info.digest()->algorithm() : std::string();
    record.creationTime = formatUtcTime(info.creationTime());
    record.serialNumber = info.serialNumber();
    record.nonce = info.nonce();
    return record;
}

SigningResult XmlTimeStampAnswer::readHere(const std::string& bytes)
{
    SigningResult result;
    std::unique_ptr<DOMDocument, void (*)(DOMDocument*)> document(nullptr, [](DOMDocument* d) { d->release(); });
    try {
        document.reset(SoapTransport::unwrap(bytes));
    } catch (const XSECException& e) {
        result.setError(ResultCode::XmlParseError, utf8Text(e.getMsg()));
        return result;
    }
    DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) {
        result.setError(ResultCode::XmlParseError, parseFailure);
        return result;
    }
    DOMElement* first = XmlProtocolDom::findDescendant(root, XmlNames::dsig, "Signature");
    XAdES::ChildIterator children(root, XMLChText(XmlNames::dsig), XMLChText("Signature"));
    DOMElement* direct = children.next();
    result.result = written(first);
    result.filename = written(direct);
    result.resultBase64 = "0 0";
    try {
        XmlTimeStampResponse response;
        response.Load(root);
        result.errorMessage = response.statusInfo().status() + ":" + response.statusInfo().statusText();
        const bool granted = response.statusInfo().isGranted();
        int authority = 0;
        if (granted) {
            result.timestamps.push_back(recordOf(*response.timeStampInfo()));
            TimestampRecord signedInfo;
            authority = checkAuthority(direct ? direct : response.signature(), signedInfo);
            if (authority == 1)
                result.timestamps.push_back(signedInfo);
        }
        result.resultBase64 = std::to_string(granted ? 1 : 0) + " " + std::to_string(authority);
    } catch (const XMLTimeStampException& e) {
        result.setError(incompleteResponse, e.message());
    } catch (const char* text) {
        result.setError(incompleteResponse, text);
    }
    return result;
}

XmlTimeStampAnswer XmlTimeStampAnswer::read(const std::string& bytes)
{
    XmlWorkerJob job;
    job.operation = XmlWorkerJob::Operation::ReadTimeStampAnswer;
    job.timestamp.contentType = ApiRequest::Bytes;
    job.timestamp.bytes = {bytes};
    SigningResult result = XmlDocumentWorker::instance().run(job);
    XmlTimeStampAnswer answer;
    if (result.error == incompleteResponse) {
        answer.incomplete = result.errorMessage.empty() ? "Incomplete response" : result.errorMessage;
        result.error = ResultCode::Success;
        result.errorMessage.clear();
    }
    if (result.error != ResultCode::Success) {
        // The parser's own refusal names itself; the process's names the limit it came to.
        const bool named = result.errorMessage.compare(0, parseFailure.size(), parseFailure) == 0;
        const std::string message = named ? result.errorMessage : parseFailure + ": " + result.errorMessage;
        throw XSECException(XSECException::HTTPURIInputStreamError, message.c_str());
    }
    int granted = 0;
    if (std::sscanf(result.resultBase64.c_str(), "%d %d", &granted, &answer.authority) != 2)
        throw XSECException(XSECException::HTTPURIInputStreamError, "Error parsing response message");
    answer.granted = granted == 1;
    answer.status = result.errorMessage;
    answer.signature = std::move(result.result);
    answer.rootSignature = std::move(result.filename);
    if (answer.granted && !result.timestamps.empty())
        answer.info = result.timestamps.front();
    if (answer.authority == 1 && result.timestamps.size() > 1)
        answer.signedInfo = result.timestamps[1];
    return answer;
}

void XmlTimeStampAnswer::checkComplete() const
{
    if (!incomplete.empty())
        throw XMLTimeStampException(incomplete);
}
