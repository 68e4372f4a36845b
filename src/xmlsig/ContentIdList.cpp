/*
 * Picks the Id for one covered element per call: the list entry at a given index, else the
 * element's own Id, else a generated one, with counter carrying the position from call to call.
 */
#include "xmlsig/ContentIdList.h"

#include "base/StringTools.h"
#include "signing/UniqueNames.h"
#include "signing/UsedIds.h"

ContentIdList::ContentIdList(const std::string& text, bool useUuid, UsedIds* usedIds)
    : ids(text.empty() ? std::vector<std::string>() : splitString(text, ';', true)), useUuid(useUuid), usedIds(usedIds)
{
}

std::string ContentIdList::nextId(const std::string& explicitId, xercesc::DOMDocument* document, int index)
{
    if (index == -1) {
        ++counter;
    } else {
        counter = index + 1;
        if (index >= 0 && static_cast<std::size_t>(index) < ids.size()) {
            if (usedIds)
                usedIds->note(ids[static_cast<std::size_t>(index)]);
            return ids[static_cast<std::size_t>(index)];
        }
    }
    if (!explicitId.empty())
        return explicitId;
    // Takes back the step made above: index 2 set counter to 3, so numbering is handed 2.
    --counter;
    if (useUuid)
        return "data-" + newUuid();
    int generated = counter;
    const std::string id =
        usedIds ? usedIds->makeUnique(document, "data-", generated) : makeUniqueId(document, "data-", generated);
    counter = generated;
    return id;
}
