#pragma once

#include <cstdint>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// Names the library makes itself: UUIDs for temporary files, element identifiers unique
// within an XML document, and watermark identifiers that the library recognises as its own.

// A new time-based UUID, 36 characters, upper case (8-4-4-4-12); empty on failure.
std::string newUuid();

// The first element, in document order, whose "id" or "Id" attribute equals id; or null.
xercesc::DOMElement* findElementById(xercesc::DOMDocument* document, const std::string& id);

// prefix + the incremented counter; with a document, the counter is incremented until the
// identifier is not used there. The counter keeps its last value.
std::string makeUniqueId(xercesc::DOMDocument* document, const std::string& prefix, int& counter);

// Three numbers that make the fixed part of watermark identifiers.
struct WatermarkRecord {
    std::uint32_t values[3];
};

// The built-in records in their order; the default is the last.
const WatermarkRecord* watermarkRecords(std::size_t* count);
const WatermarkRecord& defaultWatermarkRecord();

// A UUID-shaped identifier: 8 random digits, then 24 digits of the SHA-1 of the time text
// and the record's numbers. record null: the default record.
std::string makeWatermarkId(const std::string& timeText, const WatermarkRecord* record = nullptr);

// True when id was made by makeWatermarkId for timeText with one of the built-in records
// (the random first group is not compared). False for ids under 16 characters and for time
// texts that do not read as date-times.
bool isWatermarkId(const std::string& timeText, const std::string& id);
