#pragma once

#include <string>
#include <vector>

#include "crypto/BoundedDomParser.h"
#include "xmlsig/DocumentIds.h"
#include "xmlsig/XMLChText.h"

// A DOM parser that indexes the document's identifiers (and gathers the elements of one
// name) as it builds each element, while the element's nodes are still in the cache: a walk
// of the finished tree would visit nodes spread over the memory once more.
class IdIndexingParser : public BoundedDomParser {
public:
    // idNames: the attribute names (qualified or local) that carry identifiers besides the
    // attributes the document's DTD declares of type ID.
    IdIndexingParser(xercesc::MemoryManager* memory, const std::vector<std::string>& idNames,
                     const DocumentIds::ElementName& gather);

    // The index of the document the last parse built, which it leaves empty. Only a parse
    // that succeeded gives the whole document's: a failed one stops partway through.
    DocumentIds takeIds();

    void startDocument() override;
    void startElement(const xercesc::XMLElementDecl& elementDecl, const unsigned int uriId, const XMLCh* const prefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                      const bool isEmpty, const bool isRoot) override;
    void endElement(const xercesc::XMLElementDecl& elementDecl, const unsigned int uriId, const bool isRoot,
                    const XMLCh* const prefix) override;

private:
    bool isIdName(const XMLCh* name) const;

    std::vector<XMLChText> idNames;
    XMLChText timeStampName;
    bool gathering;
    XMLChText gatherNamespace;
    XMLChText gatherName;

    std::vector<DocumentIds::Carrier> carriers;
    std::vector<xercesc::DOMElement*> gathered;
    // For each open element, whether its content lies in an XML time stamp; the first entry
    // stands for the document.
    std::vector<bool> inTimeStamp{false};
    // An empty element's end comes after its start from the scanner verification uses, but
    // from within its start (before it is indexed) with others: that end closes no scope.
    bool starting = false;
    bool endedWhileStarting = false;
};
