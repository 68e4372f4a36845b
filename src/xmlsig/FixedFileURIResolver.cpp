/*
 * Serves URIs from local files. resolveURI looks for the URI's exact text in files, falls back on
 * baseURI, and wraps the opened file in a new stream for the caller. setFile or setBaseURI has to
 * supply a file before that.
 */
#include "xmlsig/FixedFileURIResolver.h"

#include <memory>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/framework/XSECException.hpp>

#include "base/LogFormat.h"
#include "signing/LocalInputFile.h"
#include "xmlsig/LocalFileInputStream.h"
#include "xmlsig/ReferencedDataStream.h"
#include "xmlsig/XMLChText.h"

FixedFileURIResolver::~FixedFileURIResolver()
{
    setBaseURI(nullptr);
}

xercesc::BinInputStream* FixedFileURIResolver::resolveURI(const XMLCh* uri)
{
    const auto mapped = files.find(utf8Text(uri));
    if (mapped == files.end() && !baseURI)
        throw XSECException(XSECException::ErrorOpeningURI, "XSECURIResolverGeneric - URI not set.");
    // Only a regular file is read (a FIFO would hold the verification), streamed through in
    // pieces: its digest costs a pass over it, within the document's time.
    LocalInputFile file(mapped != files.end() ? mapped->second : utf8Text(baseURI), 0);
    if (!file.isOpen()) {
        logDebugFormat("A referenced file is not read: %s", file.errorText().c_str());
        return nullptr;
    }
    return new ReferencedDataStream(new LocalFileInputStream(std::move(file)));
}

void FixedFileURIResolver::setBaseURI(const XMLCh* uri)
{
    if (baseURI)
        xercesc::XMLString::release(&baseURI, xercesc::XMLPlatformUtils::fgMemoryManager);
    // The copy comes from the same memory manager that release is given above; the two have to
    // match.
    baseURI = uri ? xercesc::XMLString::replicate(uri, xercesc::XMLPlatformUtils::fgMemoryManager) : nullptr;
}

void FixedFileURIResolver::setFile(const std::string& uri, const std::string& file)
{
    // A second call for the same URI replaces its file.
    files[uri] = file;
}

XSECURIResolver* FixedFileURIResolver::clone()
{
    // The unique_ptr frees the copy should a later step throw; the caller owns what release
    // returns.
    auto copy = std::make_unique<FixedFileURIResolver>();
    copy->setBaseURI(baseURI);
    copy->files = files;
    return copy.release();
}
