#pragma once

#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace Crypto {
class Platform;
}

// What the XAdES code shares while it works on one signature of one document: the document
// and the signature's elements (not owned), the prefixes and namespace in use, the XML
// time-stamp service, the time-stamp authorities' signatures already checked, and the crypto
// platform. Lives for one XML operation on its thread.
class XadesContext {
public:
    // namespaceUri: the XAdES namespace of the properties written (1.3.2 or 1.1.1).
    XadesContext(bool prettyPrint, const std::string& namespaceUri);
    ~XadesContext();

    XadesContext(const XadesContext&) = delete;
    XadesContext& operator=(const XadesContext&) = delete;

    // New, unattached elements: XML-DSig with the ds prefix, XAdES in the namespace in use
    // with the XAdES prefix.
    xercesc::DOMElement* createDsElement(const std::string& localName) const;
    xercesc::DOMElement* createXadesElement(const std::string& localName) const;

    // The platform set, or the library's default platform (taken on first use and kept).
    Crypto::Platform* platform();
    // A null platform is ignored.
    void setPlatform(Crypto::Platform* platform);

    bool isCheckedSignature(const xercesc::DOMElement* element) const;
    void addCheckedSignature(xercesc::DOMElement* element);

    std::string getDsPrefix() const { return dsPrefix; }
    std::string getTimeStampService() const { return timeStampService; }

    xercesc::DOMDocument* document = nullptr;
    xercesc::DOMElement* signatureElement = nullptr;
    xercesc::DOMElement* signatureValueElement = nullptr;
    xercesc::DOMElement* timeStampContent = nullptr;  // content of the time stamp made last
    std::vector<xercesc::DOMElement*> checkedSignatures;
    std::string dsPrefix = "ds";
    std::string xadesPrefix = "xades";
    std::string timeStampService;
    std::string xadesNamespace;
    bool prettyPrint = false;

private:
    Crypto::Platform* cryptoPlatform = nullptr;
};
