#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The ts:StatusInfo of a time-stamp response: status ("granted", "grantedWithModifications"
// or a refusal), an optional text and failure information.
class XmlStatusInfo {
public:
    explicit XmlStatusInfo(const std::string& status = std::string()) : statusText_(status) {}

    // Reads a ts:StatusInfo. A missing or empty status attribute throws the C string
    // "Element 'StatusInfo' has no 'status' attribute" (not an XMLTimeStampException).
    void Load(xercesc::DOMElement* element);
    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;

    std::string status() const { return statusText_; }
    std::string statusText() const { return text; }
    std::string failureInfo() const { return failure; }
    void setStatus(const std::string& value) { statusText_ = value; }
    void setStatusText(const std::string& value) { text = value; }
    void setFailureInfo(const std::string& value) { failure = value; }

    // "granted" or "grantedWithModifications".
    bool isGranted() const;

private:
    std::string statusText_;
    std::string text;
    std::string failure;
};
