/*
 * Passes an already open file on to the parser as a stream.
 */
#include "xmlsig/LocalFileInputSource.h"

#include <utility>

#include "xmlsig/LocalFileInputStream.h"

LocalFileInputSource::LocalFileInputSource(LocalInputFile file, const XMLCh* systemId)
    : xercesc::InputSource(systemId), file(std::move(file))
{
}

xercesc::BinInputStream* LocalFileInputSource::makeStream() const
{
    // Moving the file out inside a const method works because the member is mutable.
    return new LocalFileInputStream(std::move(file));
}
