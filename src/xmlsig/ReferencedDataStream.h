#pragma once

#include <memory>
#include <xercesc/util/BinInputStream.hpp>

// The data a reference reads from outside the document (a file, a download), passed through as
// it is read: each byte raises the request's budget of digested bytes (XmlWorkBudget) by one, so
// that a detached signature over a large file is bounded by the file's size and the document's
// time, not by the size of the signature that names it. The data was checked by whoever handed
// it over (the file rules, the download limits); its digest costs a pass over it.
class ReferencedDataStream : public xercesc::BinInputStream {
public:
    // Takes over stream (null: every read throws as an unreadable file would).
    explicit ReferencedDataStream(xercesc::BinInputStream* stream);
    ~ReferencedDataStream() override;

    XMLFilePos curPos() const override;
    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override;
    const XMLCh* getContentType() const override;

private:
    std::unique_ptr<xercesc::BinInputStream> stream;
};
