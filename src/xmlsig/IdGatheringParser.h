#pragma once

#include "crypto/BoundedDomParser.h"

class UsedIds;

// A DOM parser that hands the "id" and "Id" values of the elements it builds to a UsedIds as
// it reads them, so that making new identifiers for the document does not walk it again.
class IdGatheringParser : public BoundedDomParser {
public:
    explicit IdGatheringParser(xercesc::MemoryManager* memory);

    // Where the values go; null: nowhere.
    void gatherInto(UsedIds* ids);

    void startElement(const xercesc::XMLElementDecl& elementDecl, const unsigned int uriId, const XMLCh* const prefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                      const bool isEmpty, const bool isRoot) override;

private:
    UsedIds* gathered = nullptr;
};
