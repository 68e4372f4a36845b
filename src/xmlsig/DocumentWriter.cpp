/*
 * Serialises a DOM tree as UTF-8 XML in one loop over the nodes, giving up with false on input it
 * does not reproduce itself, such as another encoding, a document type or an entity reference.
 * Both public overloads run the same walk, which keeps its own stack of open elements instead of
 * recursing. Start tags look up and add namespace bindings, and a level added for an element must
 * be removed when that element closes. Output gathers in a growing buffer that is either copied to
 * the caller's string at the end or handed to a sink in pieces, so a sink may have received bytes
 * before a false result.
 */
#include "xmlsig/DocumentWriter.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "xmlsig/GrowingBuffer.h"
#include "xmlsig/Utf8Escaping.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;
using namespace utf8Escaping;

namespace {

const XMLCh utf8Name[] = {chLatin_U, chLatin_T, chLatin_F, chDash, chDigit_8, chNull};

bool isUtf8Name(const XMLCh* name)
{
    if (!name)
        return false;
    // The sixth unit compared is the terminator, so "utf-8" matches but a longer name does not. A
    // shorter name fails at its own terminator, so nothing past it is read.
    for (int i = 0; i < 6; ++i) {
        XMLCh c = name[i];
        if (c >= chLatin_a && c <= chLatin_z)
            c = static_cast<XMLCh>(c - chLatin_a + chLatin_A);
        if (c != utf8Name[i])
            return false;
    }
    return true;
}

// The serializer's namespace bindings: one list per element that declared any, searched from
// the innermost; a null URI is no binding at that level, as in its hash tables. `own` tells
// whether the element being written has its list yet.
class Bindings {
public:
    // The first binding of an element opens its level, so elements that declare nothing cost none.
    // Only pointers are kept: the strings must stay alive and unchanged while the level exists.
    void put(bool& own, const XMLCh* prefix, const XMLCh* uri)
    {
        if (!own) {
            levels.emplace_back();
            own = true;
        }
        for (auto& entry : levels.back())
            if (sameText(entry.first, prefix)) {
                entry.second = uri;
                return;
            }
        levels.back().emplace_back(prefix, uri);
    }
    // Looks at the current element's own level only. An ancestor's binding of the prefix does not
    // count, so a declaration repeated on a descendant is still written.
    bool contains(bool own, const XMLCh* prefix) const
    {
        if (own)
            for (const auto& entry : levels.back())
                if (sameText(entry.first, prefix))
                    return true;
        return false;
    }
    bool active(const XMLCh* prefix, const XMLCh* uri) const
    {
        // The innermost binding with a URI decides. With p bound to A outside and to B inside,
        // asking for p and A gives false, and the caller declares p again.
        for (auto level = levels.rbegin(); level != levels.rend(); ++level)
            for (const auto& entry : *level)
                if (sameText(entry.first, prefix) && entry.second)
                    return sameText(entry.second, uri);
        return false;
    }
    bool defaultDeclared() const
    {
        for (const auto& level : levels)
            for (const auto& entry : level)
                if (emptyText(entry.first) && entry.second)
                    return true;
        return false;
    }
    // Call only for an element whose start tag set its level flag; otherwise an ancestor's
    // bindings would go, or the list would be empty.
    void pop() { levels.pop_back(); }

private:
    std::vector<std::vector<std::pair<const XMLCh*, const XMLCh*>>> levels;
};

class Writer {
public:
    explicit Writer(GrowingBuffer& out) : out(out) {}

    // False for text the serializer would refuse or escape otherwise. `length`, when not
    // zero, is where the text's terminator is: the units before it may be read a block at a time.
    bool text(const XMLCh* text, Escapes escapes, std::size_t length = 0)
    {
        // Null text counts as empty and succeeds, which is how an element without a namespace gets
        // xmlns="" from its null URI.
        if (!text)
            return true;
        const XMLCh* const end = text + length;
        const XMLCh* p = text;
        // The terminator ends the loop, not the length. Room is asked for anew before each batch,
        // and a refused batch leaves the earlier ones in the buffer.
        while (*p) {
            char* to = putUnits(p, end, out.room(roomForUnits), escapes, Unwritable::Refuse);
            if (!to)
                return false;
            out.commit(to);
        }
        return true;
    }

    template <std::size_t N>
    void put(const char (&ascii)[N])
    {
        // Drops the literal's terminating null. The text goes out unescaped, so this is for markup
        // only.
        out.append(ascii, N - 1);
    }

    // The start tag with the namespace declarations the serializer adds; false when the
    // element holds what the library must write itself.
    bool startTag(const DOMElement* element, Bindings& bindings, bool& level)
    {
        put("<");
        if (!text(element->getNodeName(), Escapes::None))
            return false;
        const XMLCh* prefix = element->getPrefix();
        const XMLCh* uri = element->getNamespaceURI();
        // An element without prefix or namespace needs a declaration only where a default
        // namespace has been declared further out, which xmlns="" then cancels.
        if (!emptyText(uri) || (emptyText(prefix) && bindings.defaultDeclared())) {
            if (emptyText(prefix))
                prefix = XMLUni::fgZeroLenString;
            if (!bindings.active(prefix, uri)) {
                // Recorded before the attributes are visited: for a p:a element carrying its own
                // xmlns:p, the declaration is written here and the attribute is skipped below, as
                // two of them would not be well-formed.
                bindings.put(level, prefix, uri);
                put(" xmlns");
                if (!emptyText(prefix)) {
                    put(":");
                    if (!text(prefix, Escapes::None))
                        return false;
                }
                put("=\"");
                if (!text(uri, Escapes::Attribute))
                    return false;
                put("\"");
            }
        }
        const DOMNamedNodeMap* attributes = element->getAttributes();
        const XMLSize_t count = attributes ? attributes->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            // Defaulted attributes the serializer leaves out; rare enough to leave to it.
            if (!attribute->getSpecified())
                return false;
            const XMLCh* ns = attribute->getNamespaceURI();
            if (ns) {
                if (sameText(ns, XMLUni::fgXMLNSURIName)) {
                    // A plain xmlns attribute is looked up under the empty prefix, the key the
                    // element's own default declaration is stored under; xmlns:p is looked up
                    // under p.
                    const XMLCh* declared = sameText(attribute->getNodeName(), XMLUni::fgXMLNSString)
                                                ? XMLUni::fgZeroLenString
                                                : attribute->getLocalName();
                    if (bindings.contains(level, declared))
                        continue;
                    bindings.put(level, attribute->getLocalName(), attribute->getNodeValue());
                } else if (!sameText(ns, XMLUni::fgXMLURIName)) {
                    const XMLCh* attributePrefix = attribute->getPrefix();
                    // An attribute without a prefix is never covered by a default namespace, so
                    // only prefixed ones can require a declaration. Once bound here, a later xmlns
                    // attribute for the same prefix is skipped.
                    if (!emptyText(attributePrefix) && !bindings.active(attributePrefix, ns)) {
                        bindings.put(level, attributePrefix, ns);
                        put(" xmlns:");
                        if (!text(attributePrefix, Escapes::None))
                            return false;
                        put("=\"");
                        if (!text(ns, Escapes::Attribute))
                            return false;
                        put("\"");
                    }
                }
            }
            put(" ");
            if (!text(attribute->getNodeName(), Escapes::None))
                return false;
            put("=\"");
            // The value is written from the attribute's child nodes, so that an entity reference
            // within it is noticed and refused. No children gives an empty value.
            for (const DOMNode* child = attribute->getFirstChild(); child; child = child->getNextSibling()) {
                const DOMNode::NodeType type = child->getNodeType();
                if (type == DOMNode::ENTITY_REFERENCE_NODE)
                    return false;
                if (type == DOMNode::TEXT_NODE &&
                    !text(child->getNodeValue(), Escapes::Attribute, static_cast<const DOMText*>(child)->getLength()))
                    return false;
            }
            put("\"");
        }
        return true;
    }

private:
    GrowingBuffer& out;
};

// What the writer gathers before it hands a piece to a sink.
constexpr std::size_t sinkPieceSize = std::size_t(64) << 10;

// Writes the document into `written`; with a sink, hands what is written to it whenever a
// piece has gathered (and the rest at the end), leaving `written` empty.
bool writeDocument(const DOMDocument* document, const XMLCh* encoding, GrowingBuffer& written,
                   const DocumentWriter::Sink* sink)
{
    if (!document)
        return false;
    // The encoding as the serializer chooses it: the one asked for, the document's input
    // encoding, its declared one, else UTF-8; only UTF-8 is written here.
    const XMLCh* used = utf8Name;
    // The first non-empty name wins even if it is not UTF-8: asking for ISO-8859-1 fails although
    // the document itself was read as UTF-8.
    if (!emptyText(encoding))
        used = encoding;
    else if (!emptyText(document->getInputEncoding()))
        used = document->getInputEncoding();
    else if (!emptyText(document->getXmlEncoding()))
        used = document->getXmlEncoding();
    if (!isUtf8Name(used))
        return false;
    const XMLCh* version = document->getXmlVersion();
    if (!emptyText(version) && !sameText(version, XMLUni::fgVersion1_0))
        return false;

    // Without a sink this does nothing and the whole document stays in the buffer. The sink's
    // answer is passed on, so a false from it stops the walk.
    const auto handOn = [&](std::size_t atLeast) {
        if (!sink || written.length() < atLeast)
            return true;
        const bool taken = (*sink)(written.bytes(), written.length());
        written.clear();
        return taken;
    };
    Writer writer(written);
    writer.put("<?xml version=\"1.0\" encoding=\"");
    // The name keeps its given spelling, so "utf-8" stays in lower case.
    writer.text(used, Escapes::None);
    if (document->getXmlStandalone())
        writer.put("\" standalone=\"yes\" ?>");
    else
        writer.put("\" standalone=\"no\" ?>");

    // An element whose end tag is still due; the innermost is last.
    struct Open {
        const DOMNode* node;
        bool level;  // the element declared namespaces
    };
    Bindings bindings;
    std::vector<Open> open;
    const DOMNode* node = document->getFirstChild();
    while (node) {
        bool descend = false;
        bool level = false;
        switch (node->getNodeType()) {
            case DOMNode::ELEMENT_NODE:
                if (!writer.startTag(static_cast<const DOMElement*>(node), bindings, level))
                    return false;
                if (node->getFirstChild()) {
                    writer.put(">");
                    descend = true;
                } else {
                    writer.put("/>");
                    // An empty element never reaches the stack, so its level has to be removed
                    // here.
                    if (level)
                        bindings.pop();
                }
                break;
            case DOMNode::TEXT_NODE:
                // Text outside the root element is refused.
                if (open.empty() ||
                    !writer.text(node->getNodeValue(), Escapes::Text, static_cast<const DOMText*>(node)->getLength()))
                    return false;
                break;
            case DOMNode::COMMENT_NODE:
                writer.put("<!--");
                // Nothing can be escaped inside a comment or a processing instruction, so their
                // content is written as it stands.
                if (!writer.text(node->getNodeValue(), Escapes::None))
                    return false;
                writer.put("-->");
                break;
            case DOMNode::PROCESSING_INSTRUCTION_NODE:
                writer.put("<?");
                if (!writer.text(node->getNodeName(), Escapes::None))
                    return false;
                if (!emptyText(node->getNodeValue())) {
                    writer.put(" ");
                    if (!writer.text(node->getNodeValue(), Escapes::None))
                        return false;
                }
                writer.put("?>");
                break;
            default:
                // Document types, entity references, CDATA sections: the library's.
                return false;
        }
        if (descend) {
            open.push_back({node, level});
            node = node->getFirstChild();
            // Going down skips the hand-over below, so a piece can exceed the set size.
            continue;
        }
        // Closes each element whose last child has just been written. For <a><b/></a>, b has no
        // sibling, so a is closed and the search for a sibling goes on from a.
        while (!node->getNextSibling() && !open.empty()) {
            const Open closing = open.back();
            open.pop_back();
            writer.put("</");
            // The result needs no check, as the same name already passed in the start tag.
            writer.text(closing.node->getNodeName(), Escapes::None);
            writer.put(">");
            if (closing.level)
                bindings.pop();
            node = closing.node;
        }
        node = node->getNextSibling();
        if (!handOn(sinkPieceSize))
            return false;
    }
    // A minimum of one byte spares the sink an empty last piece when the buffer has just been
    // handed over.
    return handOn(1);
}

}  // namespace

bool DocumentWriter::write(const DOMDocument* document, const XMLCh* encoding, std::string& out)
{
    GrowingBuffer written;
    if (!writeDocument(document, encoding, written, nullptr))
        return false;
    // Assigned only after success, so a failed write leaves the caller's string as it was.
    out.assign(written.bytes(), written.length());
    return true;
}

bool DocumentWriter::write(const DOMDocument* document, const XMLCh* encoding, const Sink& sink)
{
    GrowingBuffer written;
    return writeDocument(document, encoding, written, &sink);
}
