#pragma once

#include <cstddef>
#include <functional>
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
    // Takes the written bytes piece by piece; false stops the writing.
    using Sink = std::function<bool(const char* bytes, std::size_t length)>;

    // `encoding` is the encoding the output is asked for (null: the document's own, else
    // UTF-8). `out` is left as it was when the answer is false.
    static bool write(const xercesc::DOMDocument* document, const XMLCh* encoding, std::string& out);

    // The same bytes handed to `sink` in pieces of some tens of kilobytes as they are written,
    // so that a large document is never held whole a second time. False when the sink refused
    // a piece or the document is left to the library; the sink may then have taken a part.
    static bool write(const xercesc::DOMDocument* document, const XMLCh* encoding, const Sink& sink);
};
