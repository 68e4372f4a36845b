#pragma once

#include <map>
#include <string>
#include <xsec/framework/XSECURIResolver.hpp>

// Answers URIs with the content of local files chosen beforehand: references whose URIs are
// labels chosen by the caller, while the data comes from files. setFile maps one URI to its
// file; every other URI gets the file set with setBaseURI (a local file name, UTF-16).
class FixedFileURIResolver : public XSECURIResolver {
public:
    FixedFileURIResolver() = default;
    ~FixedFileURIResolver() override;

    FixedFileURIResolver(const FixedFileURIResolver&) = delete;
    FixedFileURIResolver& operator=(const FixedFileURIResolver&) = delete;

    // A new stream on the URI's file, or on the base file; null when the file cannot be
    // opened. Without a file for the URI, throws XSECException (ErrorOpeningURI)
    // "XSECURIResolverGeneric - URI not set.".
    xercesc::BinInputStream* resolveURI(const XMLCh* uri) override;
    // Keeps a copy of the file name (null forgets it).
    void setBaseURI(const XMLCh* uri) override;
    // uri (exact text) reads file (a local file name, UTF-8).
    void setFile(const std::string& uri, const std::string& file);
    // A new resolver with its own copies of the file names.
    XSECURIResolver* clone() override;

    const XMLCh* getBaseURI() const { return baseURI; }

private:
    XMLCh* baseURI = nullptr;
    std::map<std::string, std::string> files;
};
