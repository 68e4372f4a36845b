/*
 * Forwards calls to the wrapped stream and reports what was read to the budget; without a stream,
 * only reading throws.
 */
#include "xmlsig/ReferencedDataStream.h"

#include <xsec/framework/XSECException.hpp>

#include "xmlsig/XmlWorkBudget.h"

ReferencedDataStream::ReferencedDataStream(xercesc::BinInputStream* stream) : stream(stream) {}

ReferencedDataStream::~ReferencedDataStream() = default;

XMLFilePos ReferencedDataStream::curPos() const
{
    return stream ? stream->curPos() : 0;
}

XMLSize_t ReferencedDataStream::readBytes(XMLByte* toFill, XMLSize_t maxToRead)
{
    if (!stream)
        throw XSECException(XSECException::ErrorOpeningURI, "The referenced data could not be read");
    const XMLSize_t got = stream->readBytes(toFill, maxToRead);
    // Counts the bytes delivered, not those asked for: a request for 4096 that yields 100 raises
    // the budget by 100.
    XmlWorkBudget::allowCurrent(XmlWorkBudget::Work::BytesDigested, got);
    return got;
}

const XMLCh* ReferencedDataStream::getContentType() const
{
    return stream ? stream->getContentType() : nullptr;
}
