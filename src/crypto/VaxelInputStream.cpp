/*
 * Feeds the XML parser from one of the program's URL streams: the constructor opens a stream for
 * the URI's text, and readBytes turns the stream's results into the byte counts the parser
 * expects. A stream that could not be opened is only reported at the first read.
 */
#include "crypto/VaxelInputStream.h"

#include <climits>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "crypto/URLStream.h"

VaxelInputStream::VaxelInputStream(const xercesc::XMLUri& uri)
{
    char* text = xercesc::XMLString::transcode(uri.getUriText());
    if (text) {
        stream.reset(CreateURLStream(text));
        xercesc::XMLString::release(&text);
    }
}

VaxelInputStream::~VaxelInputStream() = default;

XMLFilePos VaxelInputStream::curPos() const
{
    return position;
}

XMLSize_t VaxelInputStream::readBytes(XMLByte* const toFill, const XMLSize_t maxToRead)
{
    if (!stream)
        ThrowXML(xercesc::XMLPlatformUtilsException, xercesc::XMLExcepts::File_CouldNotReadFromFile);
    if (maxToRead == 0)
        return 0;
    const int size = maxToRead > static_cast<XMLSize_t>(INT_MAX) ? INT_MAX : static_cast<int>(maxToRead);
    int n = 0;
    // A result of 0 is not the end for this stream, but it would be for the parser, so the read is
    // repeated until bytes, the end or an error arrive.
    do {
        n = stream->Read(toFill, size);
    } while (n == 0);
    if (n == DOWNLOAD_FINISHED)
        return 0;
    if (n < 0)
        ThrowXML(xercesc::XMLPlatformUtilsException, xercesc::XMLExcepts::File_CouldNotReadFromFile);
    return static_cast<XMLSize_t>(n);
}

const XMLCh* VaxelInputStream::getContentType() const
{
    return nullptr;
}
