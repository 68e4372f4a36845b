#pragma once

#include <xsec/framework/XSECURIResolver.hpp>

// Answers every URI with the content of one local file chosen beforehand: references whose
// URIs are labels chosen by the caller, while the data comes from a file. The file is set
// with setBaseURI (a local file name, UTF-16).
class FixedFileURIResolver : public XSECURIResolver {
public:
    FixedFileURIResolver() = default;
    ~FixedFileURIResolver() override;

    FixedFileURIResolver(const FixedFileURIResolver&) = delete;
    FixedFileURIResolver& operator=(const FixedFileURIResolver&) = delete;

    // A new stream on the file, whatever the URI; null when the file cannot be opened.
    // Without a file set, throws XSECException (ErrorOpeningURI) "XSECURIResolverGeneric -
    // URI not set.".
    xercesc::BinInputStream* resolveURI(const XMLCh* uri) override;
    // Keeps a copy of the file name (null forgets it).
    void setBaseURI(const XMLCh* uri) override;
    // A new resolver with its own copy of the file name.
    XSECURIResolver* clone() override;

    const XMLCh* getBaseURI() const { return baseURI; }

private:
    XMLCh* baseURI = nullptr;
};
