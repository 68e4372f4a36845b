/*
 * Converts an accuracy between element attributes and three integers. Load overwrites all three,
 * so nothing of an earlier value remains.
 */
#include "xmlsig/XmlTimeStampAccuracy.h"

#include <cstdlib>
#include <string>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlProtocolDom.h"

using namespace xercesc;
using namespace XmlProtocolDom;

void XmlTimeStampAccuracy::Load(DOMElement* element)
{
    // An absent seconds attribute becomes 0, not the default -1, so writing the loaded object back
    // adds seconds="0".
    secondsValue = std::atoi(attribute(element, "seconds").c_str());
    millisecondsValue = std::atoi(attribute(element, "milliseconds").c_str());
    microsecondsValue = std::atoi(attribute(element, "microseconds").c_str());
}

DOMElement* XmlTimeStampAccuracy::ToElement(DOMDocument* document) const
{
    DOMElement* accuracy = createTsElement(document, "Accuracy");
    // Zero seconds is written and only a negative count is left out: 0, 500, 0 gives seconds="0"
    // and milliseconds="500".
    if (secondsValue >= 0)
        accuracy->setAttribute(XMLChText("seconds"), XMLChText(std::to_string(secondsValue)));
    if (millisecondsValue >= 1)
        accuracy->setAttribute(XMLChText("milliseconds"), XMLChText(std::to_string(millisecondsValue)));
    if (microsecondsValue >= 1)
        accuracy->setAttribute(XMLChText("microseconds"), XMLChText(std::to_string(microsecondsValue)));
    return accuracy;
}
