#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/GrowingBuffer.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace utf8Escaping {
enum class Escapes;
}

// The canonical form (C14N 1.0, inclusive or exclusive) without comments of a whole document
// without some elements, or of one element's subtree without some, written in pieces as the tree
// is walked once. Its bytes are those the signature library makes for the same node-set (the document
// with that element taken out; the subtree of an element a same-document reference names, or
// of the SignedInfo), namespace rendering and all; it only avoids the library's text buffers,
// its per-node string conversions and its type casts, which cost more than parsing the
// document.
class DocumentCanonicalizer {
public:
    enum class Method { Inclusive, Exclusive };
    // Receives the canonical bytes in order, in pieces of any size.
    using Sink = std::function<void(const char* bytes, std::size_t length)>;
    // Elements left out of the written node-set with everything below them.
    using LeftOut = std::unordered_set<const xercesc::DOMNode*>;

    // `inclusivePrefixes`: the exclusive method's InclusiveNamespaces PrefixList ("#default"
    // for the default namespace), blank-separated.
    explicit DocumentCanonicalizer(Method method, const std::string& inclusivePrefixes = std::string());

    // Writes the document without `left` and its subtree. False (nothing written) when the
    // document has no root element or `left` is the root element.
    bool write(const xercesc::DOMDocument* document, const xercesc::DOMNode* left, const Sink& sink);
    // The same without every element of `left`; false also when the root element is one of them.
    bool write(const xercesc::DOMDocument* document, const LeftOut& left, const Sink& sink);

    // Writes `apex` and its descendants as a document subset: the apex renders the namespaces
    // its ancestors declare and, for the inclusive method, their xml:* attributes (the nearest
    // of each name, unless the apex has its own); nothing beside the apex is written. False
    // (nothing written) when `apex` is not an element of a document.
    bool writeSubtree(const xercesc::DOMNode* apex, const Sink& sink);
    // The same without every element of `left` below the apex; false also when the apex is one.
    bool writeSubtree(const xercesc::DOMNode* apex, const LeftOut& left, const Sink& sink);

private:
    // A namespace declaration of an open element (at `depth` in the open nodes), the
    // declaration of the same name it hides (an index, or none) and the open element that
    // rendered it, if any.
    struct Namespace {
        const xercesc::DOMNode* declaration;
        const xercesc::DOMNode* owner;
        const xercesc::DOMNode* printedBy;
        std::size_t hides;
        std::size_t depth;
        bool isDefault;
    };
    // A namespace declaration or attribute to render (a null node renders xmlns="") and its
    // sort key, made only when there is more than one.
    struct Entry {
        const xercesc::DOMNode* node;
        bool isNamespace;
        std::string key;
    };

    void start(const Sink& sink);
    bool writeDocument(const xercesc::DOMDocument* document, const Sink& sink);
    bool writeApex(const xercesc::DOMNode* apex, const Sink& sink);
    bool isLeftOut(const xercesc::DOMNode* node) const;
    // Writes `first` and what follows it in document order, leaving out the left elements, up
    // to the end of the document or, when `first` is `apex`, to the end of its subtree.
    void walk(const xercesc::DOMNode* first, const xercesc::DOMNode* apex);
    void pushOpen(const xercesc::DOMNode* node);
    void popOpen();
    // Whether an open node (at `depth`) visibly uses the prefix, from its own prefix and the
    // prefixes its attributes use, gathered once when it opened.
    bool openUses(std::size_t depth, const XMLCh* prefix) const;
    void gatherPrefixes(const xercesc::DOMNode* element);
    // The declaration of `name` on the open node at `depth` or nearest above it; null when none.
    const xercesc::DOMNode* declarationAtOrAbove(const std::u16string& name, std::size_t depth) const;
    const xercesc::DOMNode* declarationOn(const std::u16string& name, std::size_t depth) const;
    void addCandidate(std::size_t index);
    void startElement(const xercesc::DOMNode* element);
    void addInheritedXmlAttributes(const xercesc::DOMNode* apex);
    void orderEntries();
    void endElement(const xercesc::DOMNode* element);
    void processingInstruction(const xercesc::DOMNode* node);
    void addNamespace(const xercesc::DOMNode* declaration, const xercesc::DOMNode* owner);
    void popNamespaces(const xercesc::DOMNode* owner);
    bool nonEmptyDefaultInScope() const;
    bool rendersNamespace(const xercesc::DOMNode* element, const xercesc::DOMNode* declaration) const;
    // `declaresDefault`: the element declares a default namespace of its own.
    bool inheritsNonEmptyDefault(bool declaresDefault) const;
    bool inPrefixList(const XMLCh* prefix) const;

    void put(const char* text, std::size_t length);
    void put(const char* text);
    // `length`, when not zero, is where the text's terminator is (read faster when known).
    void putText(const XMLCh* text, utf8Escaping::Escapes escapes, std::size_t length = 0);
    void flush();

    Method method;
    bool exclusiveDefault = false;
    std::vector<std::string> prefixList;

    const xercesc::DOMDocument* document = nullptr;
    const xercesc::DOMNode* firstElement = nullptr;
    bool firstElementDone = false;
    const xercesc::DOMNode* left = nullptr;
    const LeftOut* leftOut = nullptr;
    // Declarations seen on open elements (a stack), the one in scope for each name, and the
    // ones rendered, in the order rendered (each open element's last).
    std::vector<Namespace> declarations;
    std::unordered_map<std::u16string, std::size_t> inScope;
    std::vector<std::size_t> printed;
    std::vector<std::size_t> candidates;
    std::vector<Entry> entries;
    std::vector<Entry> ordered;
    std::vector<const xercesc::DOMNode*> open;
    // The prefixes the attributes of each open node use (from prefixStart[depth] on) and those
    // of the element being started.
    std::vector<const XMLCh*> prefixPool;
    std::vector<std::size_t> prefixStart;
    std::size_t startedPrefixes = 0;
    const xercesc::DOMNode* current = nullptr;
    // Where the written part begins in `open`: the nodes before are the apex's ancestors.
    std::size_t base = 0;

    const Sink* sink = nullptr;
    GrowingBuffer buffer;
};
