#pragma once

#include <string>
#include <xercesc/util/XMLUri.hpp>
#include <xsec/utils/XSECSOAPRequestor.hpp>

namespace Crypto {
class CertificateCAPI;
}

// Sends one SOAP request over HTTPS (HTTP/1.0 POST) and returns the unwrapped answer: the
// TLS transport of the certificate-store platform for "https://" time-stamp servers with a
// client certificate. The connection is TLS 1.2 or newer; the server's chain must lead to
// a certificate of the "ROOT" stores, be fit for server authentication and name the host.
// The client certificate is the one set; when none is set and the server asks for one,
// the first certificate of the user's "MY" store with a key, fit for client
// authentication, whose chain leads to an issuer the server accepts.
//
// Failures throw XSECException: type 31 (ErrorOpeningURI) "An error occurred in
// XSECURIResolverSSLWin32" for connection, handshake and server-check failures and an
// empty answer; type 38 (HTTPURIInputStreamError) for sending, receiving, a status other
// than 200, and the SOAP texts ("Error parsing response message", "Could not find SOAP
// body", "Could not find message within SOAP body", "SOAP Fault : ...").
class XSECSOAPRequestorSSLWin32 : public XSECSOAPRequestor {
public:
    explicit XSECSOAPRequestorSSLWin32(const XMLCh* uri);
    ~XSECSOAPRequestorSSLWin32() override;

    // 0 none, 1 SOAP 1.1 (the default), 2 SOAP 1.2.
    void setEnvelopeType(int type) { envelopeType = type; }
    // Not owned; must live until doRequest returns.
    void setClientCertificate(Crypto::CertificateCAPI* certificate) { clientCertificate = certificate; }
    // The older protocols these values once chose are no longer offered: every connection
    // is TLS 1.2 or newer whatever the value. Kept so callers can still state their wish.
    void setProtocol(int protocol) { requestedProtocol = protocol; }
    // Key exchange is negotiated by the TLS library; the value is kept only.
    void setKeyExchange(int keyExchange) { requestedKeyExchange = keyExchange; }

    XERCES_CPP_NAMESPACE::DOMDocument* doRequest(XERCES_CPP_NAMESPACE::DOMDocument* request) override;
    // What doRequest does but the parse: the answer's body as it came (not empty). Throws as
    // doRequest does.
    std::string exchange(XERCES_CPP_NAMESPACE::DOMDocument* request);

    // The request head as it is sent ("POST <path>[?query] HTTP/1.0" and the headers).
    std::string requestHead(size_t bodyLength) const;
    // The request document in its envelope, as UTF-8 without pretty-printing.
    std::string wrapAndSerialise(XERCES_CPP_NAMESPACE::DOMDocument* request) const;
    // The answer's body parsed and taken out of its envelope (new document, caller owns it).
    // The parse is that of every document from outside (UntrustedXml, BoundedDomParser): a
    // body beyond their bounds is an answer that cannot be parsed.
    XERCES_CPP_NAMESPACE::DOMDocument* parseAndUnwrap(const char* buffer, size_t length) const;

private:
    std::string host() const;
    int port() const;

    XERCES_CPP_NAMESPACE::XMLUri uri;
    int envelopeType = 1;
    Crypto::CertificateCAPI* clientCertificate = nullptr;
    int requestedProtocol = 0;
    int requestedKeyExchange = 0;
};
