#include "xmlsig/DocumentWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMText.hpp>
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

// The bytes written so far: a buffer that grows without clearing what it adds, so that text
// is converted straight into it.
class Buffer {
public:
    // Room for n more bytes at the end, which `commit` then takes up to where they were written.
    char* room(std::size_t n)
    {
        if (capacity - size < n)
            grow(n);
        return data.get() + size;
    }
    void commit(const char* end) { size = static_cast<std::size_t>(end - data.get()); }
    void append(const char* bytes, std::size_t length)
    {
        std::memcpy(room(length), bytes, length);
        size += length;
    }
    const char* bytes() const { return data.get(); }
    std::size_t length() const { return size; }
    void clear() { size = 0; }

private:
    void grow(std::size_t n)
    {
        const std::size_t wanted = std::max({capacity * 2, size + n, std::size_t(4096)});
        std::unique_ptr<char[]> larger(new char[wanted]);
        if (size)
            std::memcpy(larger.get(), data.get(), size);
        data = std::move(larger);
        capacity = wanted;
    }

    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// For each ASCII character, whether it is written as it stands (printable and left alone by
// the escapes), by kind of escapes.
using PlainTable = std::array<bool, 0x80>;

constexpr PlainTable plainCharacters(Escapes escapes)
{
    PlainTable plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c)
        plain[c] = true;
    if (escapes != Escapes::None) {
        plain[chAmpersand] = false;
        plain[chOpenAngle] = false;
        plain[escapes == Escapes::Text ? chCloseAngle : chDoubleQuote] = false;
    }
    return plain;
}

constexpr PlainTable plainAsIs = plainCharacters(Escapes::None);
constexpr PlainTable plainInText = plainCharacters(Escapes::Text);
constexpr PlainTable plainInAttribute = plainCharacters(Escapes::Attribute);

// The code units converted at a time: each takes at most six bytes ("&quot;"; three for a
// character beyond ASCII, four for a pair of surrogates).
constexpr std::size_t unitsAtATime = 256;
constexpr std::size_t mostBytesPerUnit = 6;

char* putBytes(char* to, const char* bytes, std::size_t length)
{
    std::memcpy(to, bytes, length);
    return to + length;
}

char* putCodePoint(char* to, std::uint32_t code)
{
    if (code < 0x800) {
        *to++ = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (code >> 12));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (code >> 18));
        *to++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *to++ = static_cast<char>(0x80 | (code & 0x3F));
    return to;
}

// The code unit at p that does not stand as it is, escaped or as UTF-8 (with the unit after it
// for a pair of surrogates, leaving p on that one); null for a character the serializer would
// refuse.
char* putSpecial(const XMLCh*& p, char* to, Escapes escapes)
{
    const XMLCh c = *p;
    if (c < 0x80) {
        if (c < 0x20 && c != chHTab && c != chLF && c != chCR)
            return nullptr;
        if (escapes == Escapes::None) {
            *to++ = static_cast<char>(c);
            return to;
        }
        switch (c) {
            case chAmpersand:
                return putBytes(to, "&amp;", 5);
            case chOpenAngle:
                return putBytes(to, "&lt;", 4);
            case chCloseAngle:
                return putBytes(to, "&gt;", 4);
            case chDoubleQuote:
                return putBytes(to, "&quot;", 6);
            case chCR:
                return putBytes(to, "&#xD;", 5);
            case chLF:
                if (escapes == Escapes::Attribute)
                    return putBytes(to, "&#xA;", 5);
                *to++ = '\n';
                return to;
            case chHTab:
                if (escapes == Escapes::Attribute)
                    return putBytes(to, "&#x9;", 5);
                *to++ = '\t';
                return to;
            default:
                *to++ = static_cast<char>(c);
                return to;
        }
    }
    std::uint32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (p[1] < 0xDC00 || p[1] > 0xDFFF)
            return nullptr;
        code = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
        return nullptr;
    }
    return putCodePoint(to, code);
}

// Text is mostly runs of plain ASCII, taken eight code units at a time: how many of the units at
// p stand as they are before the first that does not, their bytes written at `to` (with up to
// eight bytes more, which what follows overwrites).
constexpr std::size_t blockUnits = 8;

std::size_t plainUnits(const XMLCh* p, char* to, Escapes escapes)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: units from 0x8000 up count as below 0x20.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F)));
    if (escapes != Escapes::None) {
        const XMLCh third = escapes == Escapes::Text ? chCloseAngle : chDoubleQuote;
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(chAmpersand)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(chOpenAngle)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(third))));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
    const int mask = _mm_movemask_epi8(special);
    return mask == 0 ? blockUnits : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) / 2);
#else
    (void)p;
    (void)to;
    (void)escapes;
    return 0;
#endif
}

class Writer {
public:
    explicit Writer(Buffer& out) : out(out) {}

    // False for text the serializer would refuse or escape otherwise. `length`, when not
    // zero, is where the text's terminator is: the units before it may be read a block at a time.
    bool text(const XMLCh* text, Escapes escapes, std::size_t length = 0)
    {
        if (!text)
            return true;
        const PlainTable& plain = escapes == Escapes::None   ? plainAsIs
                                  : escapes == Escapes::Text ? plainInText
                                                             : plainInAttribute;
        const XMLCh* const end = text + length;
        const XMLCh* p = text;
        while (*p) {
            char* to = out.room((unitsAtATime + blockUnits) * mostBytesPerUnit);
            for (std::size_t units = 0; units < unitsAtATime && *p;) {
                if (end - p >= std::ptrdiff_t(blockUnits)) {
                    const std::size_t plainCount = plainUnits(p, to, escapes);
                    p += plainCount;
                    to += plainCount;
                    units += plainCount;
                    if (plainCount > 0)
                        continue;
                }
                const XMLCh c = *p;
                if (c < 0x80 && plain[c])
                    *to++ = static_cast<char>(c);
                else if (!(to = putSpecial(p, to, escapes)))
                    return false;
                ++p;
                ++units;
            }
            out.commit(to);
        }
        return true;
    }

    template <std::size_t N>
    void put(const char (&ascii)[N])
    {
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
                if (type == DOMNode::TEXT_NODE &&
                    !text(child->getNodeValue(), Escapes::Attribute, static_cast<const DOMText*>(child)->getLength()))
                    return false;
            }
            put("\"");
        }
        return true;
    }

private:
    Buffer& out;
};

// What the writer gathers before it hands a piece to a sink.
constexpr std::size_t sinkPieceSize = std::size_t(64) << 10;

// Writes the document into `written`; with a sink, hands what is written to it whenever a
// piece has gathered (and the rest at the end), leaving `written` empty.
bool writeDocument(const DOMDocument* document, const XMLCh* encoding, Buffer& written,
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

    const auto handOn = [&](std::size_t atLeast) {
        if (!sink || written.length() < atLeast)
            return true;
        const bool taken = (*sink)(written.bytes(), written.length());
        written.clear();
        return taken;
    };
    Writer writer(written);
    writer.put("<?xml version=\"1.0\" encoding=\"");
    writer.text(used, Escapes::None);
    if (document->getXmlStandalone())
        writer.put("\" standalone=\"yes\" ?>");
    else
        writer.put("\" standalone=\"no\" ?>");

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
                if (open.empty() ||
                    !writer.text(node->getNodeValue(), Escapes::Text, static_cast<const DOMText*>(node)->getLength()))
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
    Buffer written;
    if (!writeDocument(document, encoding, written, nullptr))
        return false;
    out.assign(written.bytes(), written.length());
    return true;
}

bool DocumentWriter::write(const DOMDocument* document, const XMLCh* encoding, const Sink& sink)
{
    Buffer written;
    return writeDocument(document, encoding, written, &sink);
}
