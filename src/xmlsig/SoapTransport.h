#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace Crypto {
class Certificate;
}

// Sends one SOAP 1.1 request to a time-stamp service and returns the answer: the first
// element of the answer's SOAP body as a new document that the caller releases.
//
// Only hosts of the allowed time-stamp hosts (INI "signing/allowedTsaHosts") are contacted;
// the check comes before anything is sent. "https" goes over TLS (the server's chain must
// lead to the ROOT stores; clientCertificate, or the first fitting one of the user's MY
// store when the server asks); "http" through the program's URL streams. Answers are
// size-bounded and parsed as every document from outside (UntrustedXml).
//
// Failures throw XSECException: ErrorOpeningURI ("Failed to parse tsa url <url>", "Error :
// unauthorized TSA <host>", connection failures) or HTTPURIInputStreamError (sending,
// receiving, HTTP status, SOAP faults, unreadable answers).
class SoapTransport {
public:
    static xercesc::DOMDocument* send(const std::string& url, xercesc::DOMDocument* request,
                                      Crypto::Certificate* clientCertificate);

    // The allow-list check alone: throws as send does.
    static void checkHost(const std::string& url);
};
