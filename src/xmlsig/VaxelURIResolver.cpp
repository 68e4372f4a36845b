/*
 * Opens one of the program's URL streams for a reference URI; the resolver holds no state, so a
 * clone is simply a new object.
 */
#include "xmlsig/VaxelURIResolver.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "crypto/VaxelInputStream.h"

xercesc::BinInputStream* VaxelURIResolver::resolveURI(const XMLCh* uri)
{
    const xercesc::XMLUri parsed(uri, xercesc::XMLPlatformUtils::fgMemoryManager);
    return new VaxelInputStream(parsed);
}

void VaxelURIResolver::setBaseURI(const XMLCh*) {}

XSECURIResolver* VaxelURIResolver::clone()
{
    return new VaxelURIResolver();
}
