/*
 * Reads a ts:TimeStampInfo into fields and writes one from them. Policy, digest and creation time
 * are required when reading, and their absence throws; serial number, accuracy, ordering and nonce
 * may be missing. Writing follows a fixed element order and leaves out optional parts that are not
 * set. Serial number and nonce stay decimal text throughout, so no integer type limits their
 * length.
 */
#include "xmlsig/XmlTimeStampInfo.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "base/StringTools.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XMLTimeStampException.h"
#include "xmlsig/XmlNames.h"
#include "xmlsig/XmlProtocolDom.h"
#include "xmlsig/XmlTimeText.h"

using namespace xercesc;
using namespace XmlProtocolDom;

// Keeps its own copy of the digest, but a Transforms pointer inside that copy still refers to the
// same element as the caller's.
XmlTimeStampInfo::XmlTimeStampInfo(const std::string& policy, const XmlTimeStampDigest& digest,
                                   const std::tm& creationTime)
    : policyId(policy), digestRecord(std::make_unique<XmlTimeStampDigest>(digest)), created(creationTime)
{
}

void XmlTimeStampInfo::Load(DOMElement* element)
{
    // Leaves the fields as they are, which means empty for a new object.
    if (!element)
        return;
    const char* ts = XmlNames::timeStampProtocol;
    DOMElement* policy = findDescendant(element, ts, "Policy");
    if (!policy)
        throw XMLTimeStampException("Missing element 'policy'");
    const std::string id = attribute(policy, "id");
    if (id.empty())
        throw XMLTimeStampException("Element 'Policy' has no 'id' attribute");
    policyId = id;

    DOMElement* digest = findDescendant(element, ts, "Digest");
    if (!digest)
        throw XMLTimeStampException("Missing element 'Digest'");
    // Read into a local object first, so a throw leaves the former digest in place.
    auto record = std::make_unique<XmlTimeStampDigest>();
    record->Load(digest);
    digestRecord = std::move(record);

    // A missing or empty SerialNumber keeps the former value, and Nonce below behaves alike. Load
    // into a new object, as XmlTimeStampResponse does, so that no old number stays behind.
    if (DOMElement* serialElement = findDescendant(element, ts, "SerialNumber")) {
        const std::string text = firstChildText(serialElement);
        if (!text.empty()) {
            if (!isDecimalInteger(text))
                throw XMLTimeStampException("Cannot parse element 'SerialNumber' as integer");
            serial = text;
        }
    }

    DOMElement* creation = findDescendant(element, ts, "CreationTime");
    if (!creation)
        throw XMLTimeStampException("Missing element 'CreationTime'");
    const std::string creationText = firstChildText(creation);
    if (creationText.empty())
        throw XMLTimeStampException("Empty element 'CreationTime'");
    parseXmlTime(creationText, created);

    if (DOMElement* accuracy = findDescendant(element, ts, "Accuracy")) {
        auto value = std::make_unique<XmlTimeStampAccuracy>();
        value->Load(accuracy);
        accuracyRecord = std::move(value);
    } else {
        // Unlike serial number and nonce, an accuracy from an earlier Load is removed when the
        // element is missing.
        accuracyRecord.reset();
    }

    std::string ordering = firstChildText(findDescendant(element, ts, "Ordering"));
    toLowerInPlace(ordering);
    // Letter case does not matter: "TRUE" and "1" set the flag, while other text such as "yes"
    // clears it.
    orderingFlag = ordering == "true" || ordering == "1";

    if (DOMElement* nonceElement = findDescendant(element, ts, "Nonce")) {
        const std::string text = firstChildText(nonceElement);
        if (!text.empty()) {
            if (!isDecimalInteger(text))
                throw XMLTimeStampException("Cannot parse element 'Nonce' as integer");
            // Stored as text, not as a number, so leading zeros count when it is compared as a
            // string: "07" is not "7".
            nonceText = text;
        }
    }
}

DOMElement* XmlTimeStampInfo::ToElement(DOMDocument* document) const
{
    DOMElement* info = createTsElement(document, "TimeStampInfo");
    // Declaring the prefixes here lets the element be written out on its own, apart from its
    // parents. DOM accepts xmlns attributes only in the xmlns namespace, hence setAttributeNS.
    info->setAttributeNS(XMLChText(XmlNames::xmlns), XMLChText("xmlns:ts"), XMLChText(XmlNames::timeStampProtocol));
    info->setAttributeNS(XMLChText(XmlNames::xmlns), XMLChText("xmlns:ds"), XMLChText(XmlNames::dsig));
    DOMElement* policy = createTsElement(document, "Policy");
    policy->setAttribute(XMLChText("id"), XMLChText(policyId));
    info->appendChild(policy);
    // A record without a digest is written without the element, although Load would refuse to read
    // that back.
    if (digestRecord)
        info->appendChild(digestRecord->ToElement(document));
    if (!serial.empty()) {
        DOMElement* serialElement = createTsElement(document, "SerialNumber");
        appendText(serialElement, serial);
        info->appendChild(serialElement);
    }
    DOMElement* creation = createTsElement(document, "CreationTime");
    appendText(creation, formatXmlTime(created));
    info->appendChild(creation);
    if (accuracyRecord)
        info->appendChild(accuracyRecord->ToElement(document));
    // False is expressed by leaving the element out.
    if (orderingFlag) {
        DOMElement* ordering = createTsElement(document, "Ordering");
        appendText(ordering, "true");
        info->appendChild(ordering);
    }
    if (!nonceText.empty()) {
        DOMElement* nonceElement = createTsElement(document, "Nonce");
        appendText(nonceElement, nonceText);
        info->appendChild(nonceElement);
    }
    return info;
}
