/*
 * Feeds an open file to a parser and counts the bytes delivered.
 */
#include "xmlsig/LocalFileInputStream.h"

#include <utility>
#include <xsec/framework/XSECException.hpp>

LocalFileInputStream::LocalFileInputStream(LocalInputFile file) : file(std::move(file)) {}

XMLSize_t LocalFileInputStream::readBytes(XMLByte* toFill, XMLSize_t maxToRead)
{
    const std::int64_t got = file.read(toFill, maxToRead);
    // Checked before the casts below, which would turn -1 into a huge unsigned length.
    if (got < 0)
        throw XSECException(XSECException::ErrorOpeningURI, (file.path() + ": the file could not be read").c_str());
    position += XMLFilePos(got);
    return XMLSize_t(got);
}
