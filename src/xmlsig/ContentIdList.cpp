#include "xmlsig/ContentIdList.h"

#include "base/StringTools.h"
#include "signing/UniqueNames.h"

ContentIdList::ContentIdList(const std::string& text, bool useUuid)
    : ids(text.empty() ? std::vector<std::string>() : splitString(text, ';', true)), useUuid(useUuid)
{
}

std::string ContentIdList::nextId(const std::string& explicitId, xercesc::DOMDocument* document, int index)
{
    if (index == -1) {
        ++counter;
    } else {
        counter = index + 1;
        if (index >= 0 && static_cast<std::size_t>(index) < ids.size())
            return ids[static_cast<std::size_t>(index)];
    }
    if (!explicitId.empty())
        return explicitId;
    --counter;
    if (useUuid)
        return "data-" + newUuid();
    int generated = counter;
    const std::string id = makeUniqueId(document, "data-", generated);
    counter = generated;
    return id;
}
