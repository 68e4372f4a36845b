#pragma once

#include <xercesc/util/XMLUri.hpp>
#include <xsec/utils/XSECSOAPRequestor.hpp>

typedef struct CERTCertificateStr CERTCertificate;

// The SOAP requestor for "https://" services with an NSS client certificate. It prepares
// the request but has no TLS transport over NSS: every request fails with an XSECException
// (type 31), and nothing is sent.
class XSECSOAPRequestorSSLNSS : public XSECSOAPRequestor {
public:
    explicit XSECSOAPRequestorSSLNSS(const XMLCh* uri);
    ~XSECSOAPRequestorSSLNSS() override = default;

    void setEnvelopeType(int type) { envelopeType = type; }
    void setClientCert(CERTCertificate* certificate) { clientCertificate = certificate; }

    XERCES_CPP_NAMESPACE::DOMDocument* doRequest(XERCES_CPP_NAMESPACE::DOMDocument* request) override;

private:
    XERCES_CPP_NAMESPACE::XMLUri uri;
    int envelopeType = 1;
    CERTCertificate* clientCertificate = nullptr;
};
