#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace Crypto {
class Certificate;
}

// Sends one SOAP 1.1 request to a time-stamp service and returns the answer's bytes as they
// came: they come from outside, and are read by unwrap() in the XML process only
// (XmlTimeStampAnswer).
//
// Only hosts of the allowed time-stamp hosts (INI "signing/allowedTsaHosts") are contacted;
// the check comes before anything is sent. "https" goes over TLS (the server's chain must
// lead to the ROOT stores; clientCertificate, or the first fitting one of the user's MY
// store when the server asks); "http" through the program's URL streams. Answers are
// size-bounded.
//
// Failures throw XSECException: ErrorOpeningURI ("Failed to parse tsa url <url>", "Error :
// unauthorized TSA <host>", connection failures) or HTTPURIInputStreamError (sending,
// receiving, HTTP status; unwrap(): SOAP faults, unreadable answers).
class SoapTransport {
public:
    static std::string exchange(const std::string& url, xercesc::DOMDocument* request,
                                Crypto::Certificate* clientCertificate);

    // The first element of the answer's SOAP body as a new document that the caller releases,
    // parsed as every document from outside (UntrustedXml).
    static xercesc::DOMDocument* unwrap(const std::string& answer);

    // The allow-list check alone: throws as exchange does.
    static void checkHost(const std::string& url);
};
