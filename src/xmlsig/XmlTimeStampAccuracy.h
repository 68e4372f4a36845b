#pragma once

#include <cstdint>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The ts:Accuracy of a TimeStampInfo. A default one holds -1, 0, 0 (and writes nothing).
class XmlTimeStampAccuracy {
public:
    XmlTimeStampAccuracy() = default;
    XmlTimeStampAccuracy(std::int32_t seconds, std::int32_t milliseconds, std::int32_t microseconds)
        : secondsValue(seconds), millisecondsValue(milliseconds), microsecondsValue(microseconds)
    {
    }

    // Each attribute read as atoi reads it; absent or empty gives 0.
    void Load(xercesc::DOMElement* element);
    // Attributes (no namespace) only for seconds >= 0, milliseconds >= 1, microseconds >= 1.
    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;

    std::int32_t seconds() const { return secondsValue; }
    std::int32_t milliseconds() const { return millisecondsValue; }
    std::int32_t microseconds() const { return microsecondsValue; }
    void setSeconds(std::int32_t value) { secondsValue = value; }
    void setMilliseconds(std::int32_t value) { millisecondsValue = value; }
    void setMicroseconds(std::int32_t value) { microsecondsValue = value; }

private:
    std::int32_t secondsValue = -1;
    std::int32_t millisecondsValue = 0;
    std::int32_t microsecondsValue = 0;
};
