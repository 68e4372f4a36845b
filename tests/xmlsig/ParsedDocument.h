#pragma once

#include <string>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

// A document parsed from text with namespaces and entity-reference nodes, as the service parses
// what it signs; `document` is null when the text is not well-formed. The parser owns the tree.
struct ParsedDocument {
    xercesc::XercesDOMParser parser;
    xercesc::DOMDocument* document = nullptr;
    explicit ParsedDocument(const std::string& text)
    {
        parser.setDoNamespaces(true);
        parser.setCreateEntityReferenceNodes(true);
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "test", false);
        parser.parse(source);
        document = parser.getErrorCount() == 0 ? parser.getDocument() : nullptr;
    }
};
