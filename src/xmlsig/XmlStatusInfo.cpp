/*
 * Carries a response status between its XML element and three strings. Load requires the status
 * and treats the text and failure information as optional; ToElement writes the same layout back
 * without the empty optional parts.
 */
#include "xmlsig/XmlStatusInfo.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"

using namespace xercesc;
using namespace XmlProtocolDom;

void XmlStatusInfo::Load(DOMElement* element)
{
    const std::string status = attribute(element, "status");
    if (status.empty())
        throw "Element 'StatusInfo' has no 'status' attribute";
    statusText_ = status;
    const std::string textValue = firstChildText(findDescendant(element, XmlNames::timeStampProtocol, "StatusText"));
    // An absent or empty text keeps the value already held, so a reused object can still show its
    // earlier one; failureInfo below behaves alike.
    if (!textValue.empty())
        text = textValue;
    const std::string failureValue = attribute(element, "failureInfo");
    if (!failureValue.empty())
        failure = failureValue;
}

DOMElement* XmlStatusInfo::ToElement(DOMDocument* document) const
{
    DOMElement* info = createTsElement(document, "StatusInfo");
    // Written even when empty, although Load refuses an empty status.
    info->setAttribute(XMLChText("status"), XMLChText(statusText_));
    if (!text.empty()) {
        DOMElement* statusText = createTsElement(document, "StatusText");
        appendText(statusText, text);
        info->appendChild(statusText);
    }
    if (!failure.empty())
        info->setAttribute(XMLChText("failureInfo"), XMLChText(failure));
    return info;
}

bool XmlStatusInfo::isGranted() const
{
    // The match is exact and case-sensitive.
    return statusText_ == "granted" || statusText_ == "grantedWithModifications";
}
