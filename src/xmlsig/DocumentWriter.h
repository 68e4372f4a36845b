#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

// A whole document written as UTF-8 with the bytes the XML library's serializer writes by
// default (XML declaration, namespace declarations it adds, escapes, empty-element tags), in
// one walk of the tree. The serializer formats every piece of text through its transcoder and
// escape tables, which costs as much as parsing the document. Documents with anything else
// than elements, attributes, text, comments and processing instructions (a document type,
// entity references, CDATA sections, defaulted attributes, XML 1.1, characters XML does not
// allow) or another encoding are left to the library: `write` answers false for them.
class DocumentWriter {
public:
    // `encoding` is the encoding the output is asked for (null: the document's own, else
    // UTF-8).
    static bool write(const xercesc::DOMDocument* document, const XMLCh* encoding, std::string& out);
};
