#pragma once

#include <xercesc/util/BinInputStream.hpp>

#include "signing/LocalInputFile.h"

// A local input file as a stream the XML libraries read: the bytes come from the descriptor
// that passed the file's checks, up to the size it was accepted with.
class LocalFileInputStream : public xercesc::BinInputStream {
public:
    // Takes over an open file.
    explicit LocalFileInputStream(LocalInputFile file);

    XMLFilePos curPos() const override { return position; }
    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override;
    const XMLCh* getContentType() const override { return nullptr; }

private:
    LocalInputFile file;
    XMLFilePos position = 0;
};
