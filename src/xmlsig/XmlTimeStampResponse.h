#pragma once

#include <memory>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/XmlStatusInfo.h"
#include "xmlsig/XmlTimeStampInfo.h"

// The ts:TimeStampResponse of the XML time-stamp protocol: the status and, when granted,
// the authority's ds:Signature (an element of the document read, not owned) and the
// TimeStampInfo it signs.
class XmlTimeStampResponse {
public:
    XmlTimeStampResponse() = default;
    explicit XmlTimeStampResponse(const XmlStatusInfo& status, xercesc::DOMElement* signature = nullptr)
        : status(status), signatureElement(signature)
    {
    }

    // Reads the response's root element; throws XMLTimeStampException (and the status
    // reader's C string). A status other than granted ends the reading without error.
    void Load(xercesc::DOMElement* element);
    // A new ts:TimeStampResponse with the status and a copy of the signature.
    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;

    const XmlStatusInfo& statusInfo() const { return status; }
    const XmlTimeStampInfo* timeStampInfo() const { return info.get(); }
    xercesc::DOMElement* signature() const { return signatureElement; }

private:
    XmlStatusInfo status;
    std::unique_ptr<XmlTimeStampInfo> info;
    xercesc::DOMElement* signatureElement = nullptr;
};
