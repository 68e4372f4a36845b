#include "xmlsig/DocumentWriter.h"

#include <utility>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

const XMLCh utf8Name[] = {chLatin_U, chLatin_T, chLatin_F, chDash, chDigit_8, chNull};

bool isUtf8Name(const XMLCh* name)
{
    if (!name)
        return false;
    for (int i = 0; i < 6; ++i) {
        XMLCh c = name[i];
        if (c >= chLatin_a && c <= chLatin_z)
            c = static_cast<XMLCh>(c - chLatin_a + chLatin_A);
        if (c != utf8Name[i])
            return false;
    }
    return true;
}

enum class Escapes { None, Text, Attribute };

// The serializer's namespace bindings: one list per element that declared any, searched from
// the innermost; a null URI is no binding at that level, as in its hash tables. `own` tells
// whether the element being written has its list yet.
class Bindings {
public:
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
    void pop() { levels.pop_back(); }

private:
    std::vector<std::vector<std::pair<const XMLCh*, const XMLCh*>>> levels;
};

// A character written as it stands: printable ASCII that the escapes leave alone.
bool standsAsIs(XMLCh c, Escapes escapes)
{
    if (c < 0x20 || c >= 0x80)
        return false;
    if (escapes == Escapes::None)
        return true;
    return c != chAmpersand && c != chOpenAngle && (escapes == Escapes::Text ? c != chCloseAngle : c != chDoubleQuote);
}

class Writer {
public:
    explicit Writer(std::string& out) : out(out) {}

    // False for text the serializer would refuse or escape otherwise.
    bool text(const XMLCh* text, Escapes escapes)
    {
        if (!text)
            return true;
        for (const XMLCh* p = text; *p; ++p) {
            // Runs of characters written as they stand are copied in one loop.
            const XMLCh* run = p;
            while (standsAsIs(*p, escapes))
                ++p;
            if (p > run) {
                const std::size_t at = out.size();
                out.resize(at + static_cast<std::size_t>(p - run));
                char* to = &out[at];
                for (const XMLCh* from = run; from < p; ++from)
                    *to++ = static_cast<char>(*from);
                if (!*p)
                    break;
            }
            const XMLCh c = *p;
            if (c < 0x80) {
                if (c < 0x20 && c != chHTab && c != chLF && c != chCR)
                    return false;
                if (escapes == Escapes::None) {
                    out += static_cast<char>(c);
                    continue;
                }
                switch (c) {
                    case chAmpersand:
                        out.append("&amp;", 5);
                        break;
                    case chOpenAngle:
                        out.append("&lt;", 4);
                        break;
                    case chCloseAngle:
                        if (escapes == Escapes::Text)
                            out.append("&gt;", 4);
                        else
                            out += '>';
                        break;
                    case chDoubleQuote:
                        if (escapes == Escapes::Attribute)
                            out.append("&quot;", 6);
                        else
                            out += '"';
                        break;
                    case chCR:
                        out.append("&#xD;", 5);
                        break;
                    case chLF:
                        if (escapes == Escapes::Attribute)
                            out.append("&#xA;", 5);
                        else
                            out += '\n';
                        break;
                    case chHTab:
                        if (escapes == Escapes::Attribute)
                            out.append("&#x9;", 5);
                        else
                            out += '\t';
                        break;
                    default:
                        out += static_cast<char>(c);
                }
                continue;
            }
            std::uint32_t code = c;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                    return false;
                code = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
                ++p;
            } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
                return false;
            }
            appendCodePoint(out, code);
        }
        return true;
    }

    void put(const char* ascii) { out += ascii; }

    // The start tag with the namespace declarations the serializer adds; false when the
    // element holds what the library must write itself.
    bool startTag(const DOMElement* element, Bindings& bindings, bool& level)
    {
        put("<");
        if (!text(element->getNodeName(), Escapes::None))
            return false;
        const XMLCh* prefix = element->getPrefix();
        const XMLCh* uri = element->getNamespaceURI();
        if (!emptyText(uri) || (emptyText(prefix) && bindings.defaultDeclared())) {
            if (emptyText(prefix))
                prefix = XMLUni::fgZeroLenString;
            if (!bindings.active(prefix, uri)) {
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
                    const XMLCh* declared = sameText(attribute->getNodeName(), XMLUni::fgXMLNSString)
                                                ? XMLUni::fgZeroLenString
                                                : attribute->getLocalName();
                    if (bindings.contains(level, declared))
                        continue;
                    bindings.put(level, attribute->getLocalName(), attribute->getNodeValue());
                } else if (!sameText(ns, XMLUni::fgXMLURIName)) {
                    const XMLCh* attributePrefix = attribute->getPrefix();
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
            for (const DOMNode* child = attribute->getFirstChild(); child; child = child->getNextSibling()) {
                const DOMNode::NodeType type = child->getNodeType();
                if (type == DOMNode::ENTITY_REFERENCE_NODE)
                    return false;
                if (type == DOMNode::TEXT_NODE && !text(child->getNodeValue(), Escapes::Attribute))
                    return false;
            }
            put("\"");
        }
        return true;
    }

private:
    std::string& out;
};

// What the writer gathers before it hands a piece to a sink.
constexpr std::size_t sinkPieceSize = std::size_t(64) << 10;

// Writes the document into `written`; with a sink, hands what is written to it whenever a
// piece has gathered (and the rest at the end), leaving `written` empty.
bool writeDocument(const DOMDocument* document, const XMLCh* encoding, std::string& written,
                   const DocumentWriter::Sink* sink)
{
    if (!document)
        return false;
    // The encoding as the serializer chooses it: the one asked for, the document's input
    // encoding, its declared one, else UTF-8; only UTF-8 is written here.
    const XMLCh* used = utf8Name;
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

    written.reserve(sinkPieceSize + (sinkPieceSize >> 2));
    const auto handOn = [&](std::size_t atLeast) {
        if (!sink || written.size() < atLeast)
            return true;
        const bool taken = (*sink)(written.data(), written.size());
        written.clear();
        return taken;
    };
    Writer writer(written);
    writer.put("<?xml version=\"1.0\" encoding=\"");
    writer.text(used, Escapes::None);
    writer.put(document->getXmlStandalone() ? "\" standalone=\"yes\" ?>" : "\" standalone=\"no\" ?>");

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
                    if (level)
                        bindings.pop();
                }
                break;
            case DOMNode::TEXT_NODE:
                if (open.empty() || !writer.text(node->getNodeValue(), Escapes::Text))
                    return false;
                break;
            case DOMNode::COMMENT_NODE:
                writer.put("<!--");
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
            continue;
        }
        while (!node->getNextSibling() && !open.empty()) {
            const Open closing = open.back();
            open.pop_back();
            writer.put("</");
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
    return handOn(1);
}

}  // namespace

bool DocumentWriter::write(const DOMDocument* document, const XMLCh* encoding, std::string& out)
{
    std::string written;
    if (!writeDocument(document, encoding, written, nullptr))
        return false;
    out = std::move(written);
    return true;
}

bool DocumentWriter::write(const DOMDocument* document, const XMLCh* encoding, const Sink& sink)
{
    std::string written;
    return writeDocument(document, encoding, written, &sink);
}
