#pragma once

#include <xsec/framework/XSECURIResolver.hpp>

// Reads what a reference URI outside the document points to through the program's URL
// streams (VaxelInputStream: "http", "https", "ftp", "file:///" with their download limits),
// so the XML-signature library never opens network or files by itself. There is no base
// URI: relative URIs are not resolved.
class VaxelURIResolver : public XSECURIResolver {
public:
    VaxelURIResolver() = default;
    ~VaxelURIResolver() override = default;

    // A new stream on the URI (the caller owns it). A URI text that is not a URI throws
    // Xerces' MalformedURLException.
    xercesc::BinInputStream* resolveURI(const XMLCh* uri) override;
    // Ignored.
    void setBaseURI(const XMLCh* uri) override;
    XSECURIResolver* clone() override;
};
