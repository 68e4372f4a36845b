#include "xmlsig/IdIndexingParser.h"

#include <algorithm>
#include <utility>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

IdIndexingParser::IdIndexingParser(MemoryManager* memory, const std::vector<std::string>& names,
                                   const DocumentIds::ElementName& gather)
    : BoundedDomParser(memory),
      timeStampName("XMLTimeStamp"),
      gathering(gather.localName != nullptr),
      gatherNamespace(gather.namespaceUri ? gather.namespaceUri : ""),
      gatherName(gather.localName ? gather.localName : "")
{
    // The names compared as the parser's own strings: a large document has an attribute per
    // record, and transcoding each name would cost more than the comparison.
    for (const std::string& name : names)
        if (!name.empty())
            idNames.emplace_back(name);
}

DocumentIds IdIndexingParser::takeIds()
{
    DocumentIds ids(std::move(carriers), std::move(gathered));
    carriers.clear();
    gathered.clear();
    return ids;
}

bool IdIndexingParser::isIdName(const XMLCh* name) const
{
    return name && std::any_of(idNames.begin(), idNames.end(),
                               [&](const XMLChText& known) { return XMLString::equals(name, known.get()); });
}

void IdIndexingParser::startDocument()
{
    BoundedDomParser::startDocument();
    carriers.clear();
    gathered.clear();
    inTimeStamp.assign(1, false);
    starting = false;
    endedWhileStarting = false;
}

void IdIndexingParser::startElement(const XMLElementDecl& elementDecl, const unsigned int uriId,
                                    const XMLCh* const prefix, const RefVectorOf<XMLAttr>& attributes,
                                    const XMLSize_t attributeCount, const bool isEmpty, const bool isRoot)
{
    starting = true;
    endedWhileStarting = false;
    BoundedDomParser::startElement(elementDecl, uriId, prefix, attributes, attributeCount, isEmpty, isRoot);
    starting = false;
    // The element just built, also when it has been ended already: ending an element makes
    // it the current node.
    auto* element = static_cast<DOMElement*>(getCurrentNode());
    const bool scope = inTimeStamp.back();
    if (gathering && XMLString::equals(element->getLocalName(), gatherName.get()) &&
        XMLString::equals(element->getNamespaceURI(), gatherNamespace.get()))
        gathered.push_back(element);
    // The tree's attribute nodes, not the scanner's list: their names and ID types, and the
    // attributes a DTD defaults, exactly as the tree holds them.
    const DOMNamedNodeMap* nodes = element->getAttributes();
    for (XMLSize_t i = 0; nodes && i < nodes->getLength(); ++i) {
        const auto* attribute = static_cast<const DOMAttr*>(nodes->item(i));
        if (attribute->isId() || isIdName(attribute->getName()) || isIdName(attribute->getLocalName()))
            carriers.emplace_back(attribute, scope);
    }
    // An XML time stamp carries a whole signed document of its own (checked in a copy of its
    // own), so the same Id in two time stamps is no ambiguity; the same Id inside and outside
    // one is. The time stamp's own attributes count as outside it.
    if (!endedWhileStarting)
        inTimeStamp.push_back(scope || XMLString::equals(element->getLocalName(), timeStampName.get()));
}

void IdIndexingParser::endElement(const XMLElementDecl& elementDecl, const unsigned int uriId, const bool isRoot,
                                  const XMLCh* const prefix)
{
    BoundedDomParser::endElement(elementDecl, uriId, isRoot, prefix);
    if (starting)
        endedWhileStarting = true;
    else if (inTimeStamp.size() > 1)
        inTimeStamp.pop_back();
}
