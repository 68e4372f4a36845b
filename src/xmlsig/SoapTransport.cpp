/*
 * Carries a SOAP request to a time-stamp host and hands back the raw answer, leaving its parsing
 * to a separate call. exchange() runs checkHost first, then takes one of two routes by URL scheme:
 * the requestor does the whole TLS exchange, or it only serialises the envelope and a URL stream
 * posts it.
 */
#include "xmlsig/SoapTransport.h"

#include <memory>
#include <stdexcept>
#include <vector>
#include <xsec/framework/XSECException.hpp>

#include "base/LogFormat.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/ParseURL.h"
#include "crypto/URLStream.h"
#include "crypto/XSECSOAPRequestorSSLWin32.h"
#include "signing/TrustLists.h"
#include "xmlsig/XMLChText.h"

namespace {

constexpr int receiveTimeLimitMs = 10000;
// SOAP 1.1 over HTTP requires a SOAPAction header, so it is sent even though its value is empty.
constexpr const char* soapHeaders = "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"";

}  // namespace

void SoapTransport::checkHost(const std::string& url)
{
    std::string scheme, host, path, query;
    int port = 0;
    if (!ParseURL(url, scheme, host, port, path, query, true))
        throw XSECException(XSECException::ErrorOpeningURI, ("Failed to parse tsa url " + url).c_str());
    if (!isAllowedTsaHost(host)) {
        // The host comes from the URL, so it is escaped before it goes into the log.
        logDebugFormat("SOAP: %s is not an allowed time-stamp host", escapeForLog(host).c_str());
        throw XSECException(XSECException::ErrorOpeningURI, ("Error : unauthorized TSA " + host).c_str());
    }
}

std::string SoapTransport::exchange(const std::string& url, xercesc::DOMDocument* request,
                                    Crypto::Certificate* clientCertificate)
{
    checkHost(url);
    const XMLChText uri(url);
    XSECSOAPRequestorSSLWin32 requestor(uri);
    requestor.setEnvelopeType(1);
    if (url.compare(0, 8, "https://") == 0) {
        // The cast gives null for no certificate or for one of another class; the requestor is
        // then left without a chosen certificate. The plain HTTP route does not use the
        // certificate.
        requestor.setClientCertificate(dynamic_cast<Crypto::CertificateCAPI*>(clientCertificate));
        return requestor.exchange(request);
    }
    const std::string body = requestor.wrapAndSerialise(request);
    const std::vector<unsigned char> bytes(body.begin(), body.end());
    std::vector<unsigned char> answer;
    try {
        // The unique_ptr frees the stream also when reading throws.
        std::unique_ptr<URLStream> stream(CreatePostURLStream(url.c_str(), soapHeaders, bytes));
        answer = ReadURLStream(stream.get(), receiveTimeLimitMs);
    } catch (const std::runtime_error& e) {
        throw XSECException(XSECException::HTTPURIInputStreamError, e.what());
    }
    if (answer.empty())
        throw XSECException(XSECException::HTTPURIInputStreamError, "Empty SOAP answer");
    return std::string(answer.begin(), answer.end());
}

xercesc::DOMDocument* SoapTransport::unwrap(const std::string& answer)
{
    // The address played its part in the exchange; reading the envelope does not use it.
    XSECSOAPRequestorSSLWin32 requestor(XMLChText("http://localhost/"));
    // Same envelope type as in exchange(), so the answer is read in the form the request was sent
    // in.
    requestor.setEnvelopeType(1);
    return requestor.parseAndUnwrap(answer.data(), answer.size());
}
