#pragma once

#include <memory>
#include <xercesc/util/BinInputStream.hpp>

class URLStream;

XERCES_CPP_NAMESPACE_BEGIN
class XMLUri;
XERCES_CPP_NAMESPACE_END

// Lets the XML-signature code read what a reference URI points to through this program's
// URL streams ("http", "https", "ftp", "file:///") instead of the parser's own network access.
class VaxelInputStream : public xercesc::BinInputStream {
public:
    explicit VaxelInputStream(const xercesc::XMLUri& uri);
    ~VaxelInputStream() override;

    VaxelInputStream(const VaxelInputStream&) = delete;
    VaxelInputStream& operator=(const VaxelInputStream&) = delete;

    // Always 0: reading does not advance it.
    XMLFilePos curPos() const override;
    // The count read, 0 at the end of the data. Throws XMLPlatformUtilsException
    // ("unable to read data from file") when the stream fails or does not exist.
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override;
    // No content type is reported.
    const XMLCh* getContentType() const override;

private:
    std::unique_ptr<URLStream> stream;
    XMLFilePos position = 0;
};
