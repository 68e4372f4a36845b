/*
 * Stands in for a SOAP requestor without a transport: doRequest serialises the request if there is
 * one, drops the text and then throws, so no caller ever gets a document back.
 */
#include "crypto/XSECSOAPRequestorSSLNSS.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/framework/XSECException.hpp>

XERCES_CPP_NAMESPACE_USE

XSECSOAPRequestorSSLNSS::XSECSOAPRequestorSSLNSS(const XMLCh* uri) : uri(uri) {}

DOMDocument* XSECSOAPRequestorSSLNSS::doRequest(DOMDocument* request)
{
    // The message as it would go out; there is no transport to carry it.
    if (request) {
        static const XMLCh ls[] = {chLatin_L, chLatin_S, chNull};
        // The LS feature asks for an implementation that can load and save, which
        // createLSSerializer below needs.
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(ls);
        if (impl) {
            DOMLSSerializer* serializer = impl->createLSSerializer();
            XMLCh* text = serializer->writeToString(request);
            XMLString::release(&text);
            serializer->release();
        }
    }
    throw XSECException(XSECException::ErrorOpeningURI, "An error occurred in XSECSOAPRequestorSSLNSS::doRequest");
}
