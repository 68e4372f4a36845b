/*
 * Reads the root element of a time-stamp response and writes one from a status and a signature.
 * The status decides how far reading goes: only a granted response must also hold a signature and
 * a TimeStampInfo. The signature is a pointer into the document that was read, so that document
 * must outlive its use here.
 */
#include "xmlsig/XmlTimeStampResponse.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"

using namespace xercesc;
using namespace XmlProtocolDom;

void XmlTimeStampResponse::Load(DOMElement* element)
{
    // Namespace and local name are compared, so the prefix the service chose does not matter.
    if (utf8Text(element->getNamespaceURI()) != XmlNames::timeStampProtocol)
        throw XMLTimeStampException("Namespace wrong");
    if (utf8Text(element->getLocalName()) != "TimeStampResponse")
        throw XMLTimeStampException("Expecting element 'TimeStampResponse' missing");
    DOMElement* statusElement = findDescendant(element, XmlNames::timeStampProtocol, "StatusInfo");
    if (!statusElement)
        throw XMLTimeStampException("Missing element 'StatusInfo'");
    status.Load(statusElement);
    // Cleared before the status is tested, so that a refused response does not show parts of an
    // earlier one.
    info.reset();
    signatureElement = nullptr;
    if (!status.isGranted())
        return;
    signatureElement = findDescendant(element, XmlNames::dsig, "Signature");
    if (!signatureElement)
        throw XMLTimeStampException("Missing element 'Signature'");
    DOMElement* infoElement = findDescendant(element, XmlNames::timeStampProtocol, "TimeStampInfo");
    if (!infoElement)
        throw XMLTimeStampException("Missing element 'TimeStampInfo'");
    // info is set only after a complete read; when Load throws here, info stays null although the
    // signature pointer is already set.
    auto record = std::make_unique<XmlTimeStampInfo>();
    record->Load(infoElement);
    info = std::move(record);
}

DOMElement* XmlTimeStampResponse::ToElement(DOMDocument* document) const
{
    DOMElement* response = createTsElement(document, "TimeStampResponse");
    response->appendChild(status.ToElement(document));
    // The info record is not written separately; what is copied is the signature with everything
    // inside it.
    if (signatureElement)
        response->appendChild(document->importNode(signatureElement, true));
    return response;
}
