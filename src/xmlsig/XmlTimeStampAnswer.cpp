#include "xmlsig/XmlTimeStampAnswer.h"

#include <cstdint>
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
// as a document that cannot be read, as a refusal of the process does; anything that parsed in
// the time-stamp answer's own form (XmlWorkerTimeStamp).
const std::string parseFailure = "Error parsing response message";

std::string written(DOMElement* element)
{
    std::string text;
    if (element)
        XmlContext::writeOutput(element, nullptr, text);
    return text;
}

// The authority's signature checked; the TimeStampInfo it signs into signedInfo when it verifies.
std::int32_t checkAuthority(DOMElement* signature, TimestampRecord& signedInfo)
{
    try {
        TimeStampAuthoritySignature authority;
        if (!authority.verify(signature, Crypto::defaultPlatform()))
            return XmlWorkerTimeStamp::authorityInvalid;
        XmlTimeStampInfo info;
        info.Load(authority.findTimeStampInfo(signature));
        signedInfo = XmlTimeStampAnswer::recordOf(info);
        return XmlWorkerTimeStamp::authorityValid;
    } catch (const XAdES::Exception& e) {
        // A code that is no number of its own is reported as a signature that does not check.
        return e.code > 0 ? -e.code : XmlWorkerTimeStamp::authorityInvalid;
    } catch (const XMLTimeStampException&) {
        signedInfo = TimestampRecord();
        return XmlWorkerTimeStamp::authorityInvalid;
    } catch (const char*) {
        signedInfo = TimestampRecord();
        return XmlWorkerTimeStamp::authorityInvalid;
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

SigningResult XmlTimeStampAnswer::readHere(const std::string& bytes, XmlWorkerTimeStamp& stamp)
{
    SigningResult result;
    stamp = XmlWorkerTimeStamp();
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
    stamp.signature = written(first);
    stamp.rootSignature = written(direct);
    // The rest is filled only once the whole response has been read: an incomplete one has
    // its signatures and its reason alone.
    XmlWorkerTimeStamp read;
    try {
        XmlTimeStampResponse response;
        response.Load(root);
        read.status = response.statusInfo().status() + ":" + response.statusInfo().statusText();
        read.granted = response.statusInfo().isGranted();
        if (read.granted) {
            read.info = recordOf(*response.timeStampInfo());
            read.authority = checkAuthority(direct ? direct : response.signature(), read.signedInfo);
        }
    } catch (const XMLTimeStampException& e) {
        stamp.incomplete = e.message().empty() ? "Incomplete response" : e.message();
        return result;
    } catch (const char* text) {
        stamp.incomplete = text && *text ? text : "Incomplete response";
        return result;
    }
    read.signature = std::move(stamp.signature);
    read.rootSignature = std::move(stamp.rootSignature);
    stamp = std::move(read);
    return result;
}

XmlTimeStampAnswer XmlTimeStampAnswer::read(const std::string& bytes)
{
    XmlWorkerJob job;
    job.operation = XmlWorkerJob::Operation::ReadTimeStampAnswer;
    job.timestamp.contentType = ApiRequest::Bytes;
    job.timestamp.bytes = {bytes};
    XmlTimeStampAnswer answer;
    const SigningResult result = XmlDocumentWorker::instance().readTimeStamp(job, answer);
    if (result.error != ResultCode::Success) {
        // The parser's own refusal names itself; the process's names the limit it came to.
        const bool named = result.errorMessage.compare(0, parseFailure.size(), parseFailure) == 0;
        const std::string message = named ? result.errorMessage : parseFailure + ": " + result.errorMessage;
        throw XSECException(XSECException::HTTPURIInputStreamError, message.c_str());
    }
    return answer;
}

void XmlTimeStampAnswer::checkComplete() const
{
    if (!incomplete.empty())
        throw XMLTimeStampException(incomplete);
}
