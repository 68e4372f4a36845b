#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

// Makes several new identifiers for one document, as makeUniqueId does, without walking the
// whole document once per name: a large document is walked once, when the first name for it
// is made, and its "id" and "Id" values are kept (only those that end in a digit: a name made
// here always does).
//
// What the walk saw, the names made here and the identifiers a caller notes form a set that
// holds every identifier the document can carry as long as its new identifiers come from here
// or are noted (the signing code builds a signature that way). A number whose name is in the
// set is looked for in the document itself before it is passed over, so a name that an
// element no longer carries (its element was removed, or given another identifier) is made as
// makeUniqueId would make it; the names made are byte for byte makeUniqueId's.
class UsedIds {
public:
    // prefix + the incremented counter, incremented until no element of document carries the
    // identifier; the counter keeps its last value. Without a document, prefix + the
    // incremented counter. Another document than the last one is walked anew.
    std::string makeUnique(xercesc::DOMDocument* document, const std::string& prefix, int& counter);

    // An identifier the caller gives an element of the document.
    void note(const std::string& id);

    // Gathering while the document is parsed, which spares the walk: the value of each "id" or
    // "Id" attribute as the parser reads it, then the document the values are those of.
    void noteParsed(const XMLCh* value);
    void parsed(xercesc::DOMDocument* document);

private:
    void gather(xercesc::DOMDocument* document);
    bool mayBeUsed(const std::u16string& id) const;

    xercesc::DOMDocument* walked = nullptr;
    // Views of values the tree holds (it outlives this set, and removed nodes stay in its
    // memory until the document goes), and of the names kept below.
    std::unordered_set<std::u16string_view> values;
    std::deque<std::u16string> own;
};
