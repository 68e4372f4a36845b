#pragma once

#include <memory>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/ArenaMemoryManager.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

class BoundedDomParser;

class XadesContext;

// One XML input of the XAdES code: parses it (outside XML, parsed safely), finds the
// ds:Signature to work on and writes the document back. Owns the parser and with it the
// document; fills the context's document and signature element.
class XadesDocument {
public:
    explicit XadesDocument(XadesContext& context);
    ~XadesDocument();

    XadesDocument(const XadesDocument&) = delete;
    XadesDocument& operator=(const XadesDocument&) = delete;

    // "XML:" followed by a document is parsed from memory (buffer id "Brevanta"), anything
    // else as a file name or URL. False on parse errors or any exception; never throws.
    bool Parse(const std::string& input);

    // The ds:Signature with that Id attribute (signatures inside XMLTimeStamp included), or
    // null when none has it; without an Id (null) the only signature outside XMLTimeStamp
    // elements. Throws XAdES::Exception 14 when there is none outside XMLTimeStamp, 1 when
    // there are several and no Id is given.
    xercesc::DOMElement* FindSignature(const char* id);

    // out = the document serialised (UTF-8 unless it declared another encoding).
    void Serialize(std::string& out);

    xercesc::DOMDocument* getDocument() const { return document; }

private:
    XadesContext& context;
    xercesc::DOMDocument* document = nullptr;
    // Declared before the parser: the parser's tree lives in this memory.
    std::unique_ptr<ArenaMemoryManager> memory;
    std::unique_ptr<BoundedDomParser> parser;
};
