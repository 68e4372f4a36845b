/*
 * Passes identifier values from the Xerces scanner to a UsedIds while the tree is being built.
 * gatherInto has to come before the parse, since startElement reports only while a target is set;
 * the target is not owned and must outlive the parse.
 */
#include "xmlsig/IdGatheringParser.h"

#include <xercesc/framework/XMLAttr.hpp>

#include "signing/UsedIds.h"

using namespace xercesc;

IdGatheringParser::IdGatheringParser(MemoryManager* memory) : BoundedDomParser(memory) {}

void IdGatheringParser::gatherInto(UsedIds* ids)
{
    gathered = ids;
}

void IdGatheringParser::startElement(const XMLElementDecl& elementDecl, const unsigned int uriId,
                                     const XMLCh* const prefix, const RefVectorOf<XMLAttr>& attributes,
                                     const XMLSize_t attributeCount, const bool isEmpty, const bool isRoot)
{
    BoundedDomParser::startElement(elementDecl, uriId, prefix, attributes, attributeCount, isEmpty, isRoot);
    if (!gathered)
        return;
    // The attributes the element is built with, defaulted ones among them; the names as the
    // tree's attribute nodes carry them.
    for (XMLSize_t i = 0; i < attributeCount; ++i) {
        const XMLAttr* attribute = attributes.elementAt(i);
        const XMLCh* name = attribute->getQName();
        // Exactly two characters match, so "ID" and "ds:Id" do not count; a shorter name fails at
        // its terminator before anything beyond it is read.
        if ((name[0] == u'i' || name[0] == u'I') && name[1] == u'd' && name[2] == 0)
            gathered->noteParsed(attribute->getValue());
    }
}
