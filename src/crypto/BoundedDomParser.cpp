#include "crypto/BoundedDomParser.h"

#include <algorithm>
#include <string>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMAttrMapImpl.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMNodeVector.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "base/SettingsRegistry.h"
#include "crypto/ParsedTreeLinks.h"
#include "crypto/UntrustedXml.h"

using namespace xercesc;

namespace {

// Marks the entities external or internal again.
void markExternal(const std::vector<DTDEntityDecl*>& entities, bool external)
{
    for (DTDEntityDecl* entity : entities)
        entity->setIsExternal(external);
}

// A reason of ours as the parser's text.
TranscodeFromStr parserText(const std::string& text)
{
    return TranscodeFromStr(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
}

// The nodes of an element's attribute map, which the library keeps to itself.
struct AttributeNodes : DOMAttrMapImpl {
    static DOMNodeVector* of(DOMAttrMapImpl* map) { return map->*(&AttributeNodes::fNodes); }
};

int compareTexts(const XMLCh* first, const XMLCh* second)
{
    static const XMLCh none[] = {chNull};
    return XMLString::compareString(first ? first : none, second ? second : none);
}

// From this many attributes on, an element's map is filled in one sorted pass.
constexpr std::size_t sortedPlacementFrom = 32;

// Places the element's attributes in its map as the library's own call would, one after the other
// (which leaves them in the order of their qualified names), but without its search of the map's
// attributes for each one, which makes an element's cost the square of its attributes: sorted
// once, they are appended. An element two of whose attributes share a name (which the scanner
// refuses) is left to the library's call.
void placeAttributes(DOMElement* element, DOMAttrMapImpl* attributes, std::vector<DOMAttrImpl*>& made)
{
    const auto byQualifiedName = [](const DOMAttrImpl* first, const DOMAttrImpl* second) {
        return compareTexts(first->getNodeName(), second->getNodeName()) < 0;
    };
    const auto byExpandedName = [](const DOMAttrImpl* first, const DOMAttrImpl* second) {
        const int uri = compareTexts(first->getNamespaceURI(), second->getNamespaceURI());
        return uri != 0 ? uri < 0 : compareTexts(first->getLocalName(), second->getLocalName()) < 0;
    };
    bool unique = made.size() >= sortedPlacementFrom;
    if (unique) {
        std::vector<DOMAttrImpl*> expanded = made;
        std::sort(expanded.begin(), expanded.end(), byExpandedName);
        std::sort(made.begin(), made.end(), byQualifiedName);
        for (std::size_t i = 1; unique && i < made.size(); ++i)
            unique = byQualifiedName(made[i - 1], made[i]) && byExpandedName(expanded[i - 1], expanded[i]);
    }
    DOMNodeVector* nodes = AttributeNodes::of(attributes);
    for (DOMAttrImpl* attribute : made) {
        if (!unique) {
            attributes->setNamedItemNSFast(attribute);
            continue;
        }
        attribute->fNode.fOwnerNode = element;
        attribute->fNode.isOwned(true);
        nodes->addElement(attribute);
    }
}

}  // namespace

BoundedDomParser::BoundedDomParser(MemoryManager* memory)
    : XercesDOMParser(nullptr, memory),
      attributesPerElement(
          XMLSize_t(std::max<qint64>(leastAttributesPerElement, Setting::read(Setting::xmlAttributesPerElement))))
{
    // A refusal stops the parse only as a fatal error that ends it.
    setExitOnFirstFatalError(true);
}

XMLSize_t BoundedDomParser::allowedExpansions(XMLSize_t longestEntity)
{
    if (longestEntity == 0)
        return expandedCharacterLimit;
    return std::max<XMLSize_t>(1, expandedCharacterLimit / longestEntity);
}

void BoundedDomParser::startDocument()
{
    XercesDOMParser::startDocument();
    // A parse that ended early may have left the cut manager in place.
    XMLScanner* scanner = getScanner();
    if (given && scanner->getSecurityManager() == &cut)
        scanner->setSecurityManager(given);
    given = nullptr;
    longestEntity = 0;
    // The entities of an earlier parse went with its grammar.
    internalEntities.clear();
    inAttList = false;
    defaultedCharacters = 0;
    defaultedAttributes = 0;
    declaredDefaults.clear();
    refusal.clear();
    lastRefusal.clear();
    depth = 0;
    elements = 0;
    depthSum = 0;
}

void BoundedDomParser::setLevelsAbove(XMLSize_t levels)
{
    levelsAbove = std::min(levels, elementDepthLimit);
}

void BoundedDomParser::endInterruptedParse()
{
    if (!getParseInProgress())
        return;
    setParseInProgress(false);
    resetDocumentPool();
}

void BoundedDomParser::refuseDefaultedAttributes()
{
    refuse("The document's attribute defaults would add more than " + std::to_string(defaultedAttributeLimit) +
           " attributes to its elements");
}

void BoundedDomParser::refuse(const std::string& reason)
{
    refusal = reason;
    lastRefusal = reason;
    getScanner()->emitError(XMLErrs::EntityExpansionLimitExceeded);
}

void BoundedDomParser::entityDecl(const DTDEntityDecl& entityDecl, const bool isPEDecl, const bool isIgnored)
{
    if (isPEDecl) {
        // Before anything can refer to it (a reference may follow at once, between declarations).
        refuse(
            "The document type declares a parameter entity; documents from outside may not use parameter "
            "entities");
        return;
    }
    XercesDOMParser::entityDecl(entityDecl, isPEDecl, isIgnored);
    // An ignored declaration (a second one of the same name) is never expanded.
    if (isIgnored || entityDecl.isExternal())
        return;
    longestEntity = std::max<XMLSize_t>(longestEntity, entityDecl.getValueLen());
    // The declaration belongs to the scanner's grammar, which hands it out as const only.
    internalEntities.push_back(const_cast<DTDEntityDecl*>(&entityDecl));
}

void BoundedDomParser::startAttList(const DTDElementDecl& elemDecl)
{
    XercesDOMParser::startAttList(elemDecl);
    inAttList = true;
    markExternal(internalEntities, true);
}

void BoundedDomParser::attDef(const DTDElementDecl& elemDecl, const DTDAttDef& attDef, const bool ignoring)
{
    if (!ignoring && attDef.getValue() && ++declaredDefaults[&elemDecl] > defaultsPerElementTypeLimit) {
        markExternal(internalEntities, false);
        refuse("An element type in the document type has more than " + std::to_string(defaultsPerElementTypeLimit) +
               " attribute defaults");
        return;
    }
    XercesDOMParser::attDef(elemDecl, attDef, ignoring);
}

void BoundedDomParser::endAttList(const DTDElementDecl& elemDecl)
{
    markExternal(internalEntities, false);
    inAttList = false;
    // The tree keeps a copy of the element type's defaults, made anew for each attribute list.
    const auto declared = declaredDefaults.find(&elemDecl);
    if (declared != declaredDefaults.end())
        defaultedAttributes += declared->second;
    if (defaultedAttributes > defaultedAttributeLimit) {
        refuseDefaultedAttributes();
        return;
    }
    XercesDOMParser::endAttList(elemDecl);
}

void BoundedDomParser::startElement(const XMLElementDecl& elemDecl, const unsigned int urlId,
                                    const XMLCh* const elemPrefix, const RefVectorOf<XMLAttr>& attrList,
                                    const XMLSize_t attrCount, const bool isEmpty, const bool isRoot)
{
    // The level the element stands on, in the tree it will be part of.
    const XMLSize_t level = levelsAbove + depth + 1;
    if (level > elementDepthLimit) {
        refuse(std::string(UntrustedXml::refusalLead) + "its elements nest more than " +
               std::to_string(elementDepthLimit) + " levels deep");
        return;
    }
    ++elements;
    depthSum += level;
    if (depthSum > averageDepthLimit * elements + depthAllowance) {
        refuse(std::string(UntrustedXml::refusalLead) + "its elements stand more than " +
               std::to_string(averageDepthLimit) + " levels deep on average");
        return;
    }
    // The signature library's canonicalisation of part of a document places each attribute by a
    // search of its element's: the bound keeps that within the document's time (the scanner's own
    // reading of them, and the tree built here, take time in proportion to them).
    if (attrCount > attributesPerElement) {
        refuse(std::string(UntrustedXml::refusalLead) + "an element of it has " + std::to_string(attrCount) +
               " attributes, more than " + std::to_string(attributesPerElement));
        return;
    }
    for (XMLSize_t i = 0; i < attrCount; ++i) {
        const XMLAttr* attribute = attrList.elementAt(i);
        if (!attribute->getSpecified()) {
            defaultedCharacters += XMLString::stringLen(attribute->getValue());
            ++defaultedAttributes;
        }
    }
    if (defaultedCharacters > expandedCharacterLimit) {
        refuse("The document's attribute defaults would add more than " + std::to_string(expandedCharacterLimit) +
               " characters to its elements");
        return;
    }
    if (defaultedAttributes > defaultedAttributeLimit) {
        refuseDefaultedAttributes();
        return;
    }
    // An empty element is ended from within.
    ++depth;
    if (!buildElement(elemDecl, urlId, elemPrefix, attrList, attrCount)) {
        XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
        return;
    }
    if (isEmpty)
        endElement(elemDecl, urlId, isRoot, elemPrefix);
}

bool BoundedDomParser::buildElement(const XMLElementDecl& elemDecl, const unsigned int urlId,
                                    const XMLCh* const elemPrefix, const RefVectorOf<XMLAttr>& attrList,
                                    const XMLSize_t attrCount)
{
    // The common case only: names in namespaces, no type information kept, no attribute a
    // document type declares (defaults, IDs), and a parent element whose children are linked here.
    if (!getDoNamespaces() || getCreateSchemaInfo() || elemDecl.hasAttDefs() ||
        !ParsedTreeLinks::linksBelow(fCurrentParent))
        return false;
    for (XMLSize_t i = 0; i < attrCount; ++i)
        if (attrList.elementAt(i)->getType() != XMLAttDef::CData)
            return false;
    XMLScanner* scanner = getScanner();
    const XMLCh* localName = elemDecl.getBaseName();
    const XMLCh* namespaceUri = urlId != scanner->getEmptyNamespaceId() ? scanner->getURIText(urlId) : nullptr;
    DOMElement* element = nullptr;
    if (namespaceUri && elemPrefix && *elemPrefix) {
        XMLBufBid qualifiedName(&fBufMgr);
        qualifiedName.set(elemPrefix);
        qualifiedName.append(chColon);
        qualifiedName.append(localName);
        element = createElementNS(namespaceUri, elemPrefix, localName, qualifiedName.getRawBuffer());
    } else {
        element = createElementNS(namespaceUri, nullptr, localName, localName);
    }
    if (attrCount > 0) {
        DOMAttrMapImpl* attributes = static_cast<DOMElementImpl*>(element)->fAttributes;
        attributes->reserve(attrCount);
        std::vector<DOMAttrImpl*> made;
        made.reserve(attrCount);
        for (XMLSize_t i = 0; i < attrCount; ++i) {
            const XMLAttr* given = attrList.elementAt(i);
            unsigned int uriId = given->getURIId();
            const XMLCh* prefix = given->getPrefix();
            if ((prefix == nullptr || *prefix == 0) && XMLString::equals(given->getName(), XMLUni::fgXMLNSString))
                uriId = scanner->getXMLNSNamespaceId();
            const XMLCh* attributeUri = uriId != scanner->getEmptyNamespaceId() ? scanner->getURIText(uriId) : nullptr;
            auto* attribute =
                static_cast<DOMAttrImpl*>(createAttrNS(attributeUri, prefix, given->getName(), given->getQName()));
            if (!ParsedTreeLinks::setValue(attribute, given->getValue()))
                attribute->setValueFast(given->getValue());
            attribute->setSpecified(given->getSpecified());
            made.push_back(attribute);
        }
        placeAttributes(element, attributes, made);
    }
    if (!ParsedTreeLinks::append(fCurrentParent, element))
        fCurrentParent->appendChild(element);
    fCurrentParent = element;
    fCurrentNode = element;
    fWithinElement = true;
    return true;
}

void BoundedDomParser::endElement(const XMLElementDecl& elemDecl, const unsigned int urlId, const bool isRoot,
                                  const XMLCh* const elemPrefix)
{
    if (!getDoXInclude() && fCurrentParent && fCurrentParent->getNodeType() == DOMNode::ELEMENT_NODE) {
        // The library's end of an element, with the parent read from the tree's links instead
        // of through a cast.
        DOMDocument* const document = getDocument();
        fCurrentNode = fCurrentParent;
        fCurrentParent = ParsedTreeLinks::parentOfElement(fCurrentNode);
        if (fCurrentParent == nullptr && document != nullptr) {
            fCurrentNode = document->getDocumentElement();
            fCurrentParent = fCurrentNode;
        }
        if (fCurrentParent == document)
            fWithinElement = false;
    } else {
        XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
    }
    if (depth > 0)
        --depth;
}

void BoundedDomParser::docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection)
{
    // A text that starts below an element is made by the library and linked here; CDATA, a text
    // that continues the one before and text below anything else go the library's way.
    if (fWithinElement && !cdataSection && fCurrentNode->getNodeType() != DOMNode::TEXT_NODE &&
        ParsedTreeLinks::linksBelow(fCurrentParent)) {
        DOMNode* text = createText(chars, length);
        if (!ParsedTreeLinks::append(fCurrentParent, text))
            fCurrentParent->appendChild(text);
        fCurrentNode = text;
        return;
    }
    XercesDOMParser::docCharacters(chars, length, cdataSection);
}

void BoundedDomParser::endIntSubset()
{
    XercesDOMParser::endIntSubset();
    XMLScanner* scanner = getScanner();
    SecurityManager* current = scanner->getSecurityManager();
    if (!current || current == &cut || longestEntity == 0)
        return;
    const XMLSize_t allowed = allowedExpansions(longestEntity);
    if (allowed >= current->getEntityExpansionLimit())
        return;
    given = current;
    cut.setEntityExpansionLimit(allowed);
    scanner->setSecurityManager(&cut);
}

void BoundedDomParser::error(const unsigned int errCode, const XMLCh* const msgDomain,
                             const XMLErrorReporter::ErrTypes errType, const XMLCh* const errorText,
                             const XMLCh* const systemId, const XMLCh* const publicId, const XMLFileLoc lineNum,
                             const XMLFileLoc colNum)
{
    const bool scannerError = XMLString::equals(msgDomain, XMLUni::fgXMLErrDomain);
    if (scannerError && !refusal.empty() && errCode == XMLErrs::EntityExpansionLimitExceeded) {
        XercesDOMParser::error(errCode, msgDomain, errType, parserText(refusal).str(), systemId, publicId, lineNum,
                               colNum);
        refusal.clear();
        return;
    }
    if (scannerError && inAttList && errCode == XMLErrs::NoExtRefsInAttValue) {
        // The parse ends here: the grammar keeps the entities as they were declared.
        markExternal(internalEntities, false);
        const std::string reason =
            "An attribute default value in the document type refers to an entity; "
            "documents from outside may not build defaults from entities";
        XercesDOMParser::error(errCode, msgDomain, errType, parserText(reason).str(), systemId, publicId, lineNum,
                               colNum);
        return;
    }
    if (scannerError && given && errCode == XMLErrs::EntityExpansionLimitExceeded) {
        // The parser's own text names only the count, which the document never saw.
        const std::string reason = "The document's entities would expand to more than " +
                                   std::to_string(expandedCharacterLimit) + " characters: its longest entity has " +
                                   std::to_string(longestEntity) + ", so no more than " +
                                   std::to_string(cut.getEntityExpansionLimit()) + " entity expansions are allowed";
        XercesDOMParser::error(errCode, msgDomain, errType, parserText(reason).str(), systemId, publicId, lineNum,
                               colNum);
        return;
    }
    XercesDOMParser::error(errCode, msgDomain, errType, errorText, systemId, publicId, lineNum, colNum);
}
