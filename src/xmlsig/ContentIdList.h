#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

class UsedIds;

// The Ids a caller chose for the content of a signature (URIId[0], ";"-separated, empty
// pieces dropped), and the "data-" Ids generated for covered elements that have none.
class ContentIdList {
public:
    // usedIds, when given, makes the numbered Ids (and learns the Ids served), so that a
    // signing that makes several walks its document once.
    ContentIdList(const std::string& text, bool useUuid, UsedIds* usedIds = nullptr);

    // The Id for the index-th covered element (index -1: the one after the last served): the
    // caller's Id at that position, else a non-empty explicitId (an Id the element already
    // has), else a new one: "data-" followed by an upper-case UUID with useUuid, or by the
    // next number that no element of document carries as Id.
    std::string nextId(const std::string& explicitId, xercesc::DOMDocument* document, int index);

    const std::vector<std::string>& getIds() const { return ids; }

private:
    std::vector<std::string> ids;
    std::int32_t counter = 0;
    bool useUuid = false;
    UsedIds* usedIds = nullptr;
};
