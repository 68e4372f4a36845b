#pragma once

#include <string>
#include <unordered_map>
#include <vector>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>

// The DOM parser of XML that comes from outside (with UntrustedXml's settings). The parser's
// security manager bounds how many entities a document expands, not what they produce: a
// thousand references to one entity of a megabyte, in text or in an attribute value, make a
// gigabyte from a document of a megabyte. Each expansion reads its entity's replacement text
// once (a nested reference is an expansion of its own), so the characters all expansions
// produce stay below expandedCharacterLimit when no more expansions are allowed than that
// limit divided by the longest replacement text. Once the internal subset has declared its
// entities, the parser cuts the security manager's count to that, and a document that expands
// more fails as unparsable with a message that says why. Documents whose entities are short
// (names of namespaces and algorithms, as signed documents use them) keep the count as it was.
//
// Parameter entities are refused at their declaration: chained between the declarations of
// the internal subset, each reference expands into the parser's copy of that subset, which
// nothing counts, and no signed or encrypted document needs them.
//
// Two expansions escape that count. The scanner expands the entities an attribute default of
// the internal subset refers to while it reads the declaration, counting none of them, so eight
// nested levels in a document of a few hundred bytes reach gigabytes: a default that refers to
// a general entity is refused before any of it is expanded (signed documents declare Id
// attributes, not defaults built from entities). And each element an attribute default applies
// to gets a copy of it: the characters defaults add to the document are bounded by
// expandedCharacterLimit too, and the attributes they add by defaultedAttributeLimit. An empty
// default adds no character but attribute nodes, each placed by a linear search of its element's,
// so that time grows with the square of an element's defaults: the tree's copy of an element
// type's defaults (made again at each of its attribute lists) counts against that bound as well,
// and an element type may have no more than defaultsPerElementTypeLimit defaults.
//
// An element has at most signing/xmlAttributesPerElement attributes (namespace declarations and
// defaults included). The library's tree would place each attribute by a linear search of its
// element's, an element's cost growing with the square of its attributes: here they are sorted
// once and appended. The bound is for the signature library's walks that still place each
// attribute by a search of those before it (its canonicalisation of part of a document), which
// it keeps within the document's time.
//
// Elements nest at most depthLimit deep (elementDepthLimit unless set otherwise): nothing deeper
// reaches a tree, so every walk of one, the signature library's recursive ones included, stays
// within that depth, and so does the scanner's search of the open elements for each prefix. The
// sum of the elements' depths is bounded too (averageDepthLimit), so that walks from every
// element to the root stay linear in the document.
//
// Elements and texts below elements are linked into the tree here (ParsedTreeLinks) rather than by
// the library, whose appending finds every node's links through dynamic casts; an element's end
// reads its parent from the links too.
//
// A parse that runs out of memory leaves the parser marked as parsing, which makes it refuse any
// change of its settings; endInterruptedParse releases what it built and ends that parse. The
// scanner's state is not restored: such a parser is only to be let go.
class BoundedDomParser : public xercesc::XercesDOMParser {
public:
    // Far above what entities contribute to signed and encrypted documents, and small enough
    // that a refused document stays within some tens of megabytes.
    static constexpr XMLSize_t expandedCharacterLimit = XMLSize_t(4) << 20;
    // The attributes defaults may add to a document's elements: far above a namespace or Id
    // default on the elements of a signed document, and within the memory of the text bound.
    static constexpr XMLSize_t defaultedAttributeLimit = XMLSize_t(1) << 15;
    // Far above the defaults of any element type a document needs.
    static constexpr XMLSize_t defaultsPerElementTypeLimit = 256;
    // Far deeper than any signed, encrypted or protocol document nests.
    static constexpr XMLSize_t elementDepthLimit = 4096;
    // Walks that go from each element up to the root (the scanner's prefix lookup, the
    // signature library's canonicalisation of node sets, XPath's ancestor axis) cost the sum
    // of all elements' depths: it may exceed averageDepthLimit for each element by no more
    // than depthAllowance, which lets one path reach elementDepthLimit.
    static constexpr XMLSize_t averageDepthLimit = 64;
    static constexpr XMLSize_t depthAllowance = elementDepthLimit * elementDepthLimit / 2;
    // The least attributes per element a setting may leave (what signed documents' elements carry).
    static constexpr XMLSize_t leastAttributesPerElement = 16;

    explicit BoundedDomParser(xercesc::MemoryManager* memory = xercesc::XMLPlatformUtils::fgMemoryManager);

    // The expansions a document may make when its longest internal entity has this many
    // characters; at least one, so that an entity longer than the limit (it came whole with the
    // document) can still be used once.
    static XMLSize_t allowedExpansions(XMLSize_t longestEntity);

    // After a parse that an exception ended while the parser still counts it as running (as
    // running out of memory does): releases the document it was building and ends the parse.
    // Does nothing otherwise.
    void endInterruptedParse();

    // For content that will be placed below `levels` elements of another tree: the next parses
    // count its elements as standing that much deeper (what is left of the bounds there).
    void setLevelsAbove(XMLSize_t levels);

    // The reason this parser gave when it refused the last document it parsed; empty when it
    // refused none (the scanner's own errors are not kept here).
    const std::string& refused() const { return lastRefusal; }

    void startDocument() override;
    void entityDecl(const xercesc::DTDEntityDecl& entityDecl, const bool isPEDecl, const bool isIgnored) override;
    void endIntSubset() override;
    void startAttList(const xercesc::DTDElementDecl& elemDecl) override;
    void attDef(const xercesc::DTDElementDecl& elemDecl, const xercesc::DTDAttDef& attDef,
                const bool ignoring) override;
    void endAttList(const xercesc::DTDElementDecl& elemDecl) override;
    void startElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const XMLCh* const elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList, const XMLSize_t attrCount,
                      const bool isEmpty, const bool isRoot) override;
    void endElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const elemPrefix) override;
    void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override;
    void error(const unsigned int errCode, const XMLCh* const msgDomain,
               const xercesc::XMLErrorReporter::ErrTypes errType, const XMLCh* const errorText,
               const XMLCh* const systemId, const XMLCh* const publicId, const XMLFileLoc lineNum,
               const XMLFileLoc colNum) override;

private:
    // Builds the element as the library's startElement would, and links it into the tree here,
    // in the common case; false, with nothing built, in any other (the library builds it then).
    // The element becomes the current node; an empty one is not ended here.
    bool buildElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const XMLCh* const elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList, const XMLSize_t attrCount);
    // Ends the parse with the reason as a fatal error of the document.
    void refuse(const std::string& reason);
    void refuseDefaultedAttributes();

    // The security manager set up for the parse, while the scanner uses the cut one.
    xercesc::SecurityManager* given = nullptr;
    xercesc::SecurityManager cut;
    XMLSize_t longestEntity = 0;
    // The internal general entities the document declared, for as long as the parse runs. While
    // an attribute list is read they are marked external, which makes the scanner refuse a
    // reference to one in a default value (as it refuses any external entity there) before
    // expanding it; its end marks them internal again.
    std::vector<xercesc::DTDEntityDecl*> internalEntities;
    bool inAttList = false;
    // The characters and the attributes that attribute defaults added to the elements so far.
    XMLSize_t defaultedCharacters = 0;
    XMLSize_t defaultedAttributes = 0;
    // The attributes with a default of each element type declared so far.
    std::unordered_map<const xercesc::DTDElementDecl*, XMLSize_t> declaredDefaults;
    // The reason of a refusal this parser raises itself, for the error it reports.
    std::string refusal;
    std::string lastRefusal;
    XMLSize_t levelsAbove = 0;
    XMLSize_t attributesPerElement;
    // The elements open in the parse; the elements started and the sum of their depths.
    XMLSize_t depth = 0;
    XMLSize_t elements = 0;
    XMLSize_t depthSum = 0;
};
