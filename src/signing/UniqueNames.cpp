/*
 * Makes UUIDs, element identifiers and watermark identifiers, and finds elements by identifier.
 * makeUniqueId counts upwards and asks findElementById whether each candidate is taken. A
 * watermark identifier joins the first group of a new UUID to a tail computed from a time text and
 * a record. isWatermarkId computes that tail again for each built-in record and compares, so
 * nothing needs to be stored to recognise an identifier.
 */
#include "signing/UniqueNames.h"

#include <openssl/sha.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

#include "base/StringTools.h"
#include "base/TextConversions.h"
#include "signing/DocumentOrder.h"
#include "signing/XmlText.h"

using namespace xercesc;

std::string newUuid()
{
    uuid_t uuid;
    // Time-based: names made one after another sort in the order they were made.
    uuid_generate_time(uuid);
    // Room for the 36 characters of a UUID and the terminating zero that uuid_unparse_upper
    // writes.
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    std::string out(text);
    if (out.size() != 36)
        return {};
    toUpperInPlace(out);
    return out;
}

namespace {

bool hasId(const DOMElement* element, const XMLCh* id)
{
    // The attributes named "id" or "Id" in one pass over the element's attributes (looking each
    // name up searches them all twice); an identifier is never empty.
    const DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes ? attributes->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = attributes->item(i);
        const XMLCh* name = attribute->getNodeName();
        // The characters are tested from left to right and the first mismatch stops the test, so a
        // name shorter than two letters is not read past its end.
        if ((name[0] == u'i' || name[0] == u'I') && name[1] == u'd' && name[2] == 0 &&
            XMLString::equals(attribute->getNodeValue(), id))
            return true;
    }
    return false;
}

}  // namespace

DOMElement* findElementById(DOMDocument* document, const std::string& id)
{
    if (!document || id.empty())
        return nullptr;
    MemoryManager* manager = XMLPlatformUtils::fgMemoryManager;
    // The UTF-16 copy belongs to this function. The search callback uses it, so it is freed only
    // after the search has returned.
    XMLCh* wanted = utf8ToXMLCh(id, manager);
    DOMElement* root = document->getDocumentElement();
    // Entity references looked through, as the element-only links do.
    DOMElement* found =
        findInDocumentOrder(root, true, [wanted](DOMElement* element) { return hasId(element, wanted); });
    manager->deallocate(wanted);
    return found;
}

std::string makeUniqueId(DOMDocument* document, const std::string& prefix, int& counter)
{
    std::string id;
    // With prefix "S-", counter 4 and "S-5" present in the document, the loop tries "S-5", then
    // returns "S-6" and leaves the counter at 6. Each try may walk the whole document.
    do {
        ++counter;
        id = prefix + std::to_string(counter);
    } while (document && findElementById(document, id));
    return id;
}

const WatermarkRecord* watermarkRecords(std::size_t* count)
{
    static const WatermarkRecord records[] = {
        {{0x5A3Cu, 0x1E97u, 0x7B42u}},
        {{0x2D61u, 0x9C0Eu, 0x46F3u}},
    };
    if (count)
        *count = sizeof records / sizeof records[0];
    return records;
}

const WatermarkRecord& defaultWatermarkRecord()
{
    std::size_t count = 0;
    const WatermarkRecord* records = watermarkRecords(&count);
    return records[count - 1];
}

namespace {

// The 24 digits that follow the random first group, with their dashes ("-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX"), for one time text and record.
std::string watermarkTail(const std::string& timeText, const WatermarkRecord& record)
{
    // %04X sets a minimum width, not a maximum: a 32-bit value can take eight digits. Three of
    // those and the final zero need 25 bytes, which the 28 here hold.
    char numbers[3 * 9 + 1];
    std::snprintf(numbers, sizeof numbers, "%04X%04X%04X", record.values[0], record.values[1], record.values[2]);
    const std::string text = timeText + numbers;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex = toHex(digest, sizeof digest, true);
    toUpperInPlace(hex);
    // Uses the first 24 of the digest's 40 hexadecimal digits: 0-3, 4-7, 8-11 and 12-23. Changing
    // the text, the record or this split stops identifiers made earlier from being recognised.
    return "-" + hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 12);
}

}  // namespace

std::string makeWatermarkId(const std::string& timeText, const WatermarkRecord* record)
{
    const std::string uuid = newUuid();
    return uuid.substr(0, 8) + watermarkTail(timeText, record ? *record : defaultWatermarkRecord());
}

bool isWatermarkId(const std::string& timeText, const std::string& id)
{
    // Also protects the comparison below, as std::string::compare throws when the start position 8
    // lies past the end of the text.
    if (id.size() < 16)
        return false;
    std::int64_t seconds = 0;
    // Only the success of the parse matters; the seconds are not used, and the tail is computed
    // from the text as given.
    if (!parseIsoDateTime(timeText, seconds))
        return false;
    std::size_t count = 0;
    const WatermarkRecord* records = watermarkRecords(&count);
    for (std::size_t i = 0; i < count; ++i) {
        // Compares everything from the ninth character to the end, so an identifier with extra
        // characters after a matching tail is refused.
        if (id.compare(8, std::string::npos, watermarkTail(timeText, records[i])) == 0)
            return true;
    }
    return false;
}
