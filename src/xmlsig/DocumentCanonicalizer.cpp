#include "xmlsig/DocumentCanonicalizer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "xmlsig/Utf8Escaping.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;
using namespace utf8Escaping;

namespace {

constexpr std::size_t flushSize = 64 * 1024;
constexpr std::size_t none = static_cast<std::size_t>(-1);
const XMLCh xmlName[] = {chLatin_x, chLatin_m, chLatin_l, chNull};
const char xmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

bool sameAscii(const XMLCh* text, const char* ascii)
{
    if (!text)
        return !*ascii;
    while (*ascii && *text == static_cast<XMLCh>(static_cast<unsigned char>(*ascii))) {
        ++text;
        ++ascii;
    }
    return !*ascii && !*text;
}

// Names the library takes for namespace declarations: any that start with "xmlns".
bool declaresNamespace(const XMLCh* name)
{
    for (int i = 0; i < 5; ++i)
        if (!name || name[i] != XMLUni::fgXMLNSString[i])
            return false;
    return true;
}

// An attribute's value without the library's cast when it is one text node, as the parser
// makes it; `length` is then its length, else zero (not known).
const XMLCh* attributeValue(const DOMNode* attribute, std::size_t& length)
{
    const DOMNode* text = attribute->getFirstChild();
    if (text && !text->getNextSibling() && text->getNodeType() == DOMNode::TEXT_NODE) {
        length = static_cast<const DOMText*>(text)->getLength();
        return text->getNodeValue();
    }
    length = 0;
    return attribute->getNodeValue();
}

const XMLCh* attributeValue(const DOMNode* attribute)
{
    std::size_t length;
    return attributeValue(attribute, length);
}

void appendUtf8(std::string& out, const XMLCh* text)
{
    if (!text)
        return;
    for (const XMLCh* p = text; *p; ++p) {
        std::uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        appendCodePoint(out, c);
    }
}

// Names the library takes for attributes in the xml namespace: any that start with "xml:".
bool startsWithXmlColon(const XMLCh* name)
{
    static const XMLCh xmlColon[] = {chLatin_x, chLatin_m, chLatin_l, chColon};
    for (const XMLCh c : xmlColon)
        if (!name || *name++ != c)
            return false;
    return true;
}

const DOMNode* namedAttribute(const DOMNode* node, const XMLCh* name)
{
    const DOMNamedNodeMap* attributes = node->getAttributes();
    return attributes ? attributes->getNamedItem(name) : nullptr;
}

}  // namespace

DocumentCanonicalizer::DocumentCanonicalizer(Method method, const std::string& inclusivePrefixes) : method(method)
{
    if (method != Method::Exclusive)
        return;
    exclusiveDefault = true;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < inclusivePrefixes.size()) {
        while (i < inclusivePrefixes.size() && blank(inclusivePrefixes[i]))
            ++i;
        const std::size_t start = i;
        while (i < inclusivePrefixes.size() && !blank(inclusivePrefixes[i]))
            ++i;
        const std::string prefix = inclusivePrefixes.substr(start, i - start);
        if (prefix == "#default")
            exclusiveDefault = false;
        else
            prefixList.push_back(prefix);
    }
}

bool DocumentCanonicalizer::write(const DOMDocument* document, const DOMNode* left, const Sink& sink)
{
    this->left = left;
    leftOut = nullptr;
    return writeDocument(document, sink);
}

bool DocumentCanonicalizer::write(const DOMDocument* document, const LeftOut& left, const Sink& sink)
{
    this->left = nullptr;
    leftOut = &left;
    return writeDocument(document, sink);
}

bool DocumentCanonicalizer::writeSubtree(const DOMNode* apex, const Sink& sink)
{
    left = nullptr;
    leftOut = nullptr;
    return writeApex(apex, sink);
}

bool DocumentCanonicalizer::writeSubtree(const DOMNode* apex, const LeftOut& left, const Sink& sink)
{
    this->left = nullptr;
    leftOut = &left;
    return writeApex(apex, sink);
}

bool DocumentCanonicalizer::isLeftOut(const DOMNode* node) const
{
    return node == left || (leftOut && !leftOut->empty() && leftOut->count(node));
}

bool DocumentCanonicalizer::writeDocument(const DOMDocument* document, const Sink& sink)
{
    this->document = document;
    firstElement = document ? document->getDocumentElement() : nullptr;
    if (!firstElement || isLeftOut(firstElement))
        return false;
    start(sink);
    walk(document->getFirstChild(), nullptr);
    flush();
    this->sink = nullptr;
    return true;
}

bool DocumentCanonicalizer::writeApex(const DOMNode* apex, const Sink& sink)
{
    document = apex ? apex->getOwnerDocument() : nullptr;
    if (!document || apex->getNodeType() != DOMNode::ELEMENT_NODE || isLeftOut(apex))
        return false;
    firstElement = apex;
    start(sink);
    // The ancestors are open from the start, their namespace declarations in scope as the
    // library sets them up: outermost first, none rendered yet.
    std::vector<const DOMNode*> ancestors;
    for (const DOMNode* node = apex->getParentNode(); node && node->getNodeType() != DOMNode::DOCUMENT_NODE;
         node = node->getParentNode())
        ancestors.push_back(node);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const DOMNamedNodeMap* attributes = (*it)->getAttributes();
        const XMLSize_t count = attributes ? attributes->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i)
            if (declaresNamespace(attributes->item(i)->getNodeName()))
                addNamespace(attributes->item(i), *it);
        gatherPrefixes(*it);
        pushOpen(*it);
    }
    base = open.size();
    walk(apex, apex);
    flush();
    this->sink = nullptr;
    return true;
}

void DocumentCanonicalizer::start(const Sink& sink)
{
    this->sink = &sink;
    firstElementDone = false;
    declarations.clear();
    inScope.clear();
    printed.clear();
    buffer.clear();
    open.clear();
    prefixPool.clear();
    prefixStart.clear();
    startedPrefixes = 0;
    base = 0;
}

void DocumentCanonicalizer::pushOpen(const DOMNode* node)
{
    open.push_back(node);
    // An element's prefixes were gathered when it started; other nodes use none.
    if (node->getNodeType() != DOMNode::ELEMENT_NODE)
        startedPrefixes = prefixPool.size();
    prefixStart.push_back(startedPrefixes);
}

void DocumentCanonicalizer::popOpen()
{
    prefixPool.resize(prefixStart.back());
    prefixStart.pop_back();
    open.pop_back();
}

void DocumentCanonicalizer::gatherPrefixes(const DOMNode* element)
{
    startedPrefixes = prefixPool.size();
    const DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes ? attributes->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = attributes->item(i);
        const XMLCh* prefix = attribute->getPrefix();
        if (emptyText(prefix) || sameText(attribute->getLocalName(), XMLUni::fgXMLNSString))
            continue;
        bool known = false;
        for (std::size_t k = startedPrefixes; k < prefixPool.size() && !known; ++k)
            known = sameText(prefixPool[k], prefix);
        if (!known)
            prefixPool.push_back(prefix);
    }
}

bool DocumentCanonicalizer::openUses(std::size_t depth, const XMLCh* prefix) const
{
    // At open.size(): the element being started, whose prefixes come last.
    const bool started = depth >= open.size();
    const DOMNode* node = started ? current : open[depth];
    const std::size_t from = started ? startedPrefixes : prefixStart[depth];
    const std::size_t to = depth + 1 < open.size() ? prefixStart[depth + 1]
                           : started               ? prefixPool.size()
                                                   : startedPrefixes;
    if (sameText(node->getPrefix(), prefix))
        return true;
    if (emptyText(prefix))
        return false;
    for (std::size_t k = from; k < to; ++k)
        if (sameText(prefixPool[k], prefix))
            return true;
    return false;
}

void DocumentCanonicalizer::walk(const DOMNode* first, const DOMNode* apex)
{
    // Depth first with an own stack of open nodes, which are also the ancestors the namespace
    // rules look at: the tree's parent links cost a type cast per step.
    const DOMNode* node = first;
    while (node) {
        bool descend = false;
        const DOMNode::NodeType type = node->getNodeType();
        if (type != DOMNode::ELEMENT_NODE || !isLeftOut(node)) {
            switch (type) {
                case DOMNode::ELEMENT_NODE:
                    startElement(node);
                    descend = true;
                    break;
                case DOMNode::TEXT_NODE:
                case DOMNode::CDATA_SECTION_NODE:
                    putText(node->getNodeValue(), Escapes::Text, static_cast<const DOMText*>(node)->getLength());
                    break;
                case DOMNode::PROCESSING_INSTRUCTION_NODE:
                    processingInstruction(node);
                    break;
                case DOMNode::ENTITY_REFERENCE_NODE:
                    descend = true;
                    break;
                default:
                    break;
            }
            if (buffer.length() >= flushSize)
                flush();
        }
        if (descend) {
            pushOpen(node);
            if (const DOMNode* child = node->getFirstChild()) {
                node = child;
                continue;
            }
        } else if (const DOMNode* next = node->getNextSibling()) {
            node = next;
            continue;
        } else {
            if (open.size() == base)
                break;
            node = nullptr;
        }
        // Close open nodes until one has a next sibling; the apex has none to go on to.
        while (open.size() > base) {
            const DOMNode* closing = open.back();
            if (closing->getNodeType() == DOMNode::ELEMENT_NODE)
                endElement(closing);
            popOpen();
            if (closing == firstElement)
                firstElementDone = true;
            node = nullptr;
            if (closing == apex)
                break;
            if (const DOMNode* next = closing->getNextSibling()) {
                node = next;
                break;
            }
        }
    }
}

void DocumentCanonicalizer::addCandidate(std::size_t index)
{
    if (std::find(candidates.begin(), candidates.end(), index) == candidates.end())
        candidates.push_back(index);
}

void DocumentCanonicalizer::startElement(const DOMNode* element)
{
    put("<", 1);
    putText(element->getNodeName(), Escapes::None);
    entries.clear();
    candidates.clear();
    current = element;
    gatherPrefixes(element);
    const DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes ? attributes->getLength() : 0;
    bool declaresDefault = false;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = attributes->item(i);
        if (declaresNamespace(attribute->getNodeName())) {
            addNamespace(attribute, element);
            declaresDefault = declaresDefault || declarations.back().isDefault;
            candidates.push_back(declarations.size() - 1);
        } else {
            entries.push_back({attribute, false, std::string()});
        }
    }
    if (element == firstElement && method == Method::Inclusive)
        addInheritedXmlAttributes(element);

    // Which declarations may render here: at the first element every one in scope; below it
    // the element's own and, for the exclusive method, those of the prefixes it uses (a
    // declaration from above renders nowhere else, as its nearest declaring ancestor has it).
    if (element == firstElement) {
        candidates.clear();
        for (const auto& name : inScope)
            candidates.push_back(name.second);
    } else if (method == Method::Exclusive) {
        const auto useName = [&](const XMLCh* prefix) {
            std::u16string name(XMLUni::fgXMLNSString);
            if (!emptyText(prefix)) {
                name += u':';
                name += prefix;
            }
            const auto found = inScope.find(name);
            if (found != inScope.end())
                addCandidate(found->second);
        };
        useName(element->getPrefix());
        for (std::size_t k = startedPrefixes; k < prefixPool.size(); ++k)
            useName(prefixPool[k]);
    }
    for (const std::size_t index : candidates) {
        Namespace& ns = declarations[index];
        if (ns.printedBy)
            continue;
        if (rendersNamespace(element, ns.declaration)) {
            entries.push_back({ns.declaration, true, std::string()});
            ns.printedBy = element;
            printed.push_back(index);
        }
    }
    if (!nonEmptyDefaultInScope() && element != firstElement && inheritsNonEmptyDefault(declaresDefault))
        entries.push_back({nullptr, true, std::string()});

    if (entries.size() > 1)
        orderEntries();
    for (const Entry& entry : entries) {
        if (!entry.node) {
            put(" xmlns=\"\"");
            continue;
        }
        put(" ", 1);
        putText(entry.node->getNodeName(), Escapes::None);
        put("=\"", 2);
        std::size_t length;
        const XMLCh* value = attributeValue(entry.node, length);
        putText(value, Escapes::Attribute, length);
        put("\"", 1);
    }
    put(">", 1);
}

void DocumentCanonicalizer::addInheritedXmlAttributes(const DOMNode* apex)
{
    // Up from the nearest ancestor: each xml:* attribute that neither the apex nor a nearer
    // ancestor has by the same name.
    for (std::size_t k = base; k-- > 0;) {
        const DOMNamedNodeMap* attributes = open[k]->getAttributes();
        const XMLSize_t count = attributes ? attributes->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i) {
            const DOMNode* attribute = attributes->item(i);
            const XMLCh* name = attribute->getNodeName();
            if (!startsWithXmlColon(name))
                continue;
            bool hidden = namedAttribute(apex, name) != nullptr;
            for (std::size_t h = k + 1; !hidden && h < base; ++h)
                hidden = namedAttribute(open[h], name) != nullptr;
            if (!hidden)
                entries.push_back({attribute, false, std::string()});
        }
    }
}

void DocumentCanonicalizer::orderEntries()
{
    // The library's order: declarations by prefix, then attributes by namespace and local name,
    // compared as UTF-8, each placed after every entry not greater than it; one equal to the
    // last entry it passes is left out.
    for (Entry& entry : entries) {
        if (entry.isNamespace) {
            entry.key = "a";
            if (entry.node) {
                const XMLCh* name = entry.node->getNodeName();
                if (name[5] == chColon)
                    appendUtf8(entry.key, name + 6);
            }
        } else {
            const XMLCh* uri = entry.node->getNamespaceURI();
            entry.key = uri ? "bb" : "ba";
            appendUtf8(entry.key, uri);
            const XMLCh* name = entry.node->getNodeName();
            const XMLCh* colon = name;
            while (*colon && *colon != chColon)
                ++colon;
            appendUtf8(entry.key, *colon ? colon + 1 : name);
        }
    }
    // Placed so, the entries end in the order of their keys, equal keys in the order they came; an
    // entry is left out exactly when its key equals the greatest of those kept before it. Sorted
    // once instead (the library's placement costs the square of an element's attributes).
    ordered.clear();
    std::size_t greatest = 0;
    for (Entry& entry : entries) {
        if (!ordered.empty()) {
            const int order = std::strcmp(entry.key.c_str(), ordered[greatest].key.c_str());
            if (order == 0)
                continue;
            if (order > 0)
                greatest = ordered.size();
        }
        ordered.push_back(std::move(entry));
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Entry& first, const Entry& second) {
        return std::strcmp(first.key.c_str(), second.key.c_str()) < 0;
    });
    entries.swap(ordered);
}

void DocumentCanonicalizer::endElement(const DOMNode* element)
{
    put("</", 2);
    putText(element->getNodeName(), Escapes::None);
    put(">", 1);
    popNamespaces(element);
}

void DocumentCanonicalizer::processingInstruction(const DOMNode* node)
{
    // Processing instructions beside the root element stand on lines of their own.
    const bool topLevel = open.empty();
    if (topLevel && firstElementDone)
        put("\n", 1);
    put("<?", 2);
    putText(node->getNodeName(), Escapes::None);
    const XMLCh* data = static_cast<const DOMProcessingInstruction*>(node)->getData();
    if (!emptyText(data)) {
        put(" ", 1);
        putText(data, Escapes::None);
    }
    put("?>", 2);
    if (topLevel && !firstElementDone)
        put("\n", 1);
    if (buffer.length() >= flushSize)
        flush();
}

void DocumentCanonicalizer::addNamespace(const DOMNode* declaration, const DOMNode* owner)
{
    const XMLCh* name = declaration->getNodeName();
    Namespace ns{declaration, owner, nullptr, none, open.size(), sameText(name, XMLUni::fgXMLNSString)};
    const auto found = inScope.find(name);
    if (found != inScope.end()) {
        ns.hides = found->second;
        found->second = declarations.size();
    } else {
        inScope.emplace(name, declarations.size());
    }
    declarations.push_back(ns);
}

void DocumentCanonicalizer::popNamespaces(const DOMNode* owner)
{
    // The element's marks of printing go, then its declarations, each giving back the one it
    // hid.
    while (!printed.empty() && declarations[printed.back()].printedBy == owner) {
        declarations[printed.back()].printedBy = nullptr;
        printed.pop_back();
    }
    while (!declarations.empty() && declarations.back().owner == owner) {
        const Namespace& ns = declarations.back();
        const std::u16string name(ns.declaration->getNodeName());
        if (ns.hides != none)
            inScope[name] = ns.hides;
        else
            inScope.erase(name);
        declarations.pop_back();
    }
}

const DOMNode* DocumentCanonicalizer::declarationAtOrAbove(const std::u16string& name, std::size_t depth) const
{
    const auto found = inScope.find(name);
    std::size_t index = found == inScope.end() ? none : found->second;
    while (index != none && declarations[index].depth > depth)
        index = declarations[index].hides;
    return index == none ? nullptr : declarations[index].declaration;
}

const DOMNode* DocumentCanonicalizer::declarationOn(const std::u16string& name, std::size_t depth) const
{
    const auto found = inScope.find(name);
    std::size_t index = found == inScope.end() ? none : found->second;
    while (index != none && declarations[index].depth > depth)
        index = declarations[index].hides;
    return index != none && declarations[index].depth == depth ? declarations[index].declaration : nullptr;
}

bool DocumentCanonicalizer::nonEmptyDefaultInScope() const
{
    const auto found = inScope.find(XMLUni::fgXMLNSString);
    return found != inScope.end() && !emptyText(attributeValue(declarations[found->second].declaration));
}

bool DocumentCanonicalizer::inPrefixList(const XMLCh* prefix) const
{
    std::string text;
    appendUtf8(text, prefix);
    return std::find(prefixList.begin(), prefixList.end(), text) != prefixList.end();
}

bool DocumentCanonicalizer::rendersNamespace(const DOMNode* element, const DOMNode* declaration) const
{
    const XMLCh* value = attributeValue(declaration);
    const XMLCh* localName = declaration->getLocalName();
    if (sameText(localName, xmlName) && sameAscii(value, xmlNamespace))
        return false;
    const XMLCh* name = declaration->getNodeName();
    const bool isDefault = sameText(name, XMLUni::fgXMLNSString);
    bool exclusive = false;
    if (method == Method::Exclusive)
        exclusive = isDefault ? exclusiveDefault : !inPrefixList(localName);

    // The element is the open node to come: open.size() is its depth.
    const std::size_t depth = open.size();
    if (exclusive) {
        const XMLCh* prefix = sameText(localName, XMLUni::fgXMLNSString) ? u"" : localName;
        if (!openUses(depth, prefix))
            return false;
        if (element == firstElement)
            return true;
        // The first ancestor up to the root element that uses the prefix decides: rendered
        // already when the nearest declaration at or above it has the same value.
        // The search for a user stops at the apex; the one for its declaration does not.
        for (std::size_t k = depth; k-- > base;) {
            if (!openUses(k, prefix))
                continue;
            const DOMNode* found = declarationAtOrAbove(name, k);
            return !found || !sameText(attributeValue(found), value);
        }
        return true;
    }

    if (isDefault && emptyText(value))
        return false;
    if (element == firstElement || depth == 0)
        return true;
    const DOMNode* found = declarationAtOrAbove(name, depth - 1);
    return !found || !sameText(attributeValue(found), value);
}

bool DocumentCanonicalizer::inheritsNonEmptyDefault(bool declaresDefault) const
{
    // Whether an element outside a non-empty default namespace needs xmlns="": the library's
    // search of the ancestors (the open nodes; the document node above them has no
    // attributes) for a non-empty default declaration.
    const std::u16string name(XMLUni::fgXMLNSString);
    const std::size_t depth = open.size();
    if (!exclusiveDefault) {
        // The nearest ancestor's default declaration decides.
        const auto found = inScope.find(name);
        std::size_t index = found == inScope.end() ? none : found->second;
        if (declaresDefault && index != none)
            index = declarations[index].hides;
        return index != none && !emptyText(attributeValue(declarations[index].declaration));
    }
    if (!openUses(depth, u""))
        return false;
    // An ancestor without a prefix looks up through empty declarations for a non-empty one;
    // one without any declaration ends the search.
    bool found = false;
    for (std::size_t k = depth; k-- > 0;) {
        if (!openUses(k, u""))
            continue;
        for (std::size_t h = k + 1;;) {
            if (h-- == 0)
                return found;
            const DOMNode* declaration = declarationOn(name, h);
            if (!declaration)
                return found;
            if (!emptyText(attributeValue(declaration))) {
                found = true;
                break;
            }
        }
    }
    return found;
}

void DocumentCanonicalizer::put(const char* text, std::size_t length)
{
    buffer.append(text, length);
}

void DocumentCanonicalizer::put(const char* text)
{
    buffer.append(text, std::strlen(text));
}

void DocumentCanonicalizer::putText(const XMLCh* text, Escapes escapes, std::size_t length)
{
    if (!text)
        return;
    // Characters XML cannot hold (a parsed document has none) are written as they stand, not
    // refused: the canonical form of a tree built otherwise still has bytes to digest.
    const XMLCh* const end = text + length;
    const XMLCh* p = text;
    while (*p) {
        buffer.commit(putUnits(p, end, buffer.room(roomForUnits), escapes, Unwritable::Write));
        if (buffer.length() >= flushSize)
            flush();
    }
}

void DocumentCanonicalizer::flush()
{
    if (buffer.length() && sink)
        (*sink)(buffer.bytes(), buffer.length());
    buffer.clear();
}
