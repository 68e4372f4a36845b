#include "xmlsig/FixedFileURIResolver.h"

#include <memory>
#include <xercesc/util/BinFileInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/framework/XSECException.hpp>

FixedFileURIResolver::~FixedFileURIResolver()
{
    setBaseURI(nullptr);
}

xercesc::BinInputStream* FixedFileURIResolver::resolveURI(const XMLCh*)
{
    if (!baseURI)
        throw XSECException(XSECException::ErrorOpeningURI, "XSECURIResolverGeneric - URI not set.");
    auto stream = std::make_unique<xercesc::BinFileInputStream>(baseURI, xercesc::XMLPlatformUtils::fgMemoryManager);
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

XSECURIResolver* FixedFileURIResolver::clone()
{
    auto copy = std::make_unique<FixedFileURIResolver>();
    copy->setBaseURI(baseURI);
    return copy.release();
}
