#include "xmlsig/FixedFileURIResolver.h"

#include <memory>
#include <xercesc/util/BinFileInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/framework/XSECException.hpp>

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
    const XMLChText mappedFile(mapped != files.end() ? mapped->second : std::string());
    auto stream = std::make_unique<xercesc::BinFileInputStream>(mapped != files.end() ? mappedFile.get() : baseURI,
                                                                xercesc::XMLPlatformUtils::fgMemoryManager);
    if (!stream->getIsOpen())
        return nullptr;
    return stream.release();
}

void FixedFileURIResolver::setBaseURI(const XMLCh* uri)
{
    if (baseURI)
        xercesc::XMLString::release(&baseURI, xercesc::XMLPlatformUtils::fgMemoryManager);
    baseURI = uri ? xercesc::XMLString::replicate(uri, xercesc::XMLPlatformUtils::fgMemoryManager) : nullptr;
}

void FixedFileURIResolver::setFile(const std::string& uri, const std::string& file)
{
    files[uri] = file;
}

XSECURIResolver* FixedFileURIResolver::clone()
{
    auto copy = std::make_unique<FixedFileURIResolver>();
    copy->setBaseURI(baseURI);
    copy->files = files;
    return copy.release();
}
