#pragma once

#include <xercesc/sax/InputSource.hpp>

#include "signing/LocalInputFile.h"

// A local input file as a document source for the parser, read in pieces from the descriptor
// that passed the file's checks: a large document is never held as a whole beside its tree.
// The parser makes its one stream from it.
class LocalFileInputSource : public xercesc::InputSource {
public:
    // Takes over an open file; `systemId` names the document (its path).
    LocalFileInputSource(LocalInputFile file, const XMLCh* systemId);

    xercesc::BinInputStream* makeStream() const override;

private:
    mutable LocalInputFile file;
};
