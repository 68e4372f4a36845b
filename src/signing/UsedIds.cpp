/*
 * Makes unique identifiers for a document from a set of the values already in use, which spares a
 * search of the tree for most candidates. The set is filled either by gather, on the first request
 * for a document, or by noteParsed calls that parsed ends by naming the document. makeUnique then
 * tests each candidate against the set and searches the document only on a hit.
 */
#include "signing/UsedIds.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include "signing/DocumentOrder.h"
#include "signing/UniqueNames.h"

using namespace xercesc;

namespace {

// ASCII text as the tree stores values.
std::u16string utf16Of(const std::string& ascii)
{
    // Widens byte by byte, which is right for ASCII only; note turns other text away before it
    // gets here.
    return std::u16string(ascii.begin(), ascii.end());
}

bool endsInDigit(const XMLCh* value)
{
    std::size_t length = 0;
    while (value[length])
        ++length;
    return length > 0 && value[length - 1] >= u'0' && value[length - 1] <= u'9';
}

}  // namespace

void UsedIds::gather(DOMDocument* document)
{
    // The two are emptied together, because some views in values point at the strings in own.
    values.clear();
    own.clear();
    walked = document;
    DOMElement* root = document->getDocumentElement();
    if (!root)
        return;
    // In the order findElementById looks.
    findInDocumentOrder(root, true, [this](DOMElement* element) {
        const DOMNamedNodeMap* attributes = element->getAttributes();
        const XMLSize_t count = attributes ? attributes->getLength() : 0;
        for (XMLSize_t i = 0; i < count; ++i) {
            const DOMNode* attribute = attributes->item(i);
            const XMLCh* name = attribute->getNodeName();
            if ((name[0] != u'i' && name[0] != u'I') || name[1] != u'd' || name[2] != 0)
                continue;
            // Only now: an attribute's value is put together from its children.
            const XMLCh* value = attribute->getNodeValue();
            if (value && endsInDigit(value))
                values.insert(std::u16string_view(value));
        }
        // Returning false tells the search that nothing was found, which carries it on through the
        // whole document.
        return false;
    });
}

bool UsedIds::mayBeUsed(const std::u16string& id) const
{
    return values.count(std::u16string_view(id)) != 0;
}

void UsedIds::note(const std::string& id)
{
    // A made name always ends in a digit and is ASCII: nothing else can equal one.
    if (id.empty() || id.back() < '0' || id.back() > '9')
        return;
    for (const char c : id)
        if (static_cast<unsigned char>(c) >= 0x80)
            return;
    // A deque leaves its elements in place when it grows at the end, so views of earlier strings
    // stay valid; in a vector, short strings would move with their characters.
    own.push_back(utf16Of(id));
    values.insert(std::u16string_view(own.back()));
}

void UsedIds::noteParsed(const XMLCh* value)
{
    if (!value || !endsInDigit(value))
        return;
    own.emplace_back(value);
    values.insert(std::u16string_view(own.back()));
}

void UsedIds::parsed(DOMDocument* document)
{
    // With the document recorded here, makeUnique sees no change of document and does not call
    // gather, which would discard the values noted during parsing.
    walked = document;
}

std::string UsedIds::makeUnique(DOMDocument* document, const std::string& prefix, int& counter)
{
    // Without a document there is nothing to collide with, and the name is not added to the set.
    if (!document)
        return makeUniqueId(nullptr, prefix, counter);
    if (document != walked)
        gather(document);
    std::string id;
    do {
        ++counter;
        id = prefix + std::to_string(counter);
    } while (mayBeUsed(utf16Of(id)) && findElementById(document, id));
    note(id);
    return id;
}
