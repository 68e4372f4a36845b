#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMAttr;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The identifiers that same-document references ("#name") of a document resolve through:
// attributes of the names the verifier registers (by qualified or local name), and
// attributes the document's DTD declares of type ID. A value carried twice makes a reference
// ambiguous - the verifier could digest one element while the application reads the other -
// so verification refuses such documents.
class DocumentIds {
public:
    // An element name to gather with the identifiers (the verifier's signatures): a walk of a
    // large tree costs as much as canonicalising it, its nodes being spread over the memory,
    // so the parser that builds the tree gathers both as it goes.
    struct ElementName {
        const char* namespaceUri;
        const char* localName;
    };

    // One Id attribute: its value as the tree holds it (the tree outlives this index, and a
    // large document carries an Id per record, too many to copy each one), the value's hash,
    // its attribute (which names its element), its place in document order (a document under
    // the size limit has far fewer than 2^32 attributes) and whether it lies in an XML time
    // stamp. Sorted by hash and document order once gathered: sorting small entries by a
    // number costs a fraction of a hash table's node per value.
    struct Carrier {
        Carrier(const xercesc::DOMAttr* attribute, bool inTimeStamp);
        std::size_t hash;
        std::u16string_view value;
        const xercesc::DOMAttr* attribute;
        std::uint32_t order = 0;
        bool inTimeStamp;
        const xercesc::DOMElement* element() const;
    };

    // The index of a document's carriers and gathered elements, each list in document order
    // (entity references looked through).
    DocumentIds(std::vector<Carrier> carriers, std::vector<xercesc::DOMElement*> gathered);

    // The elements of the gathered name, in document order.
    const std::vector<xercesc::DOMElement*>& gathered() const { return gatheredElements; }

    // The first value that two elements carry; empty when every value is unique.
    const std::string& duplicate() const { return firstDuplicate; }
    // The element that carries value; null when none does.
    const xercesc::DOMElement* element(const std::string& value) const;
    // The attribute that carries value when no other attribute of the document does; null
    // otherwise (also for a value two time stamps carry).
    const xercesc::DOMAttr* soleCarrier(const std::string& value) const;

    // What a reference URI resolves to, for the log: "the whole document" for "" and
    // "#xpointer(/)", the element with its position for a name, "no element" otherwise.
    std::string describeTarget(const std::string& uri) const;
    // An element's qualified name and its position: "<ds:Object> at /0/2" (element children
    // counted from 0 below the document element).
    static std::string describe(const xercesc::DOMElement* element);

private:
    // The carriers of value, a range of the sorted list.
    std::pair<const Carrier*, const Carrier*> carriersOf(const std::string& value) const;

    std::vector<Carrier> carriers;
    std::vector<xercesc::DOMElement*> gatheredElements;
    std::string firstDuplicate;
};
