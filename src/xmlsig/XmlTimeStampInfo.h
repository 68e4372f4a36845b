#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/XmlTimeStampAccuracy.h"
#include "xmlsig/XmlTimeStampDigest.h"

// The ts:TimeStampInfo that a time-stamp authority signs: policy, the stamped digest, serial
// number, creation time (UTC), accuracy, ordering and nonce (serial number and nonce as
// decimal texts).
class XmlTimeStampInfo {
public:
    XmlTimeStampInfo() = default;
    XmlTimeStampInfo(const std::string& policy, const XmlTimeStampDigest& digest, const std::tm& creationTime);

    // Reads a ts:TimeStampInfo (null: an empty record); throws XMLTimeStampException.
    void Load(xercesc::DOMElement* element);
    // A new ts:TimeStampInfo that declares the "ts" and "ds" prefixes itself.
    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;

    std::string policy() const { return policyId; }
    std::string serialNumber() const { return serial; }
    std::string nonce() const { return nonceText; }
    const XmlTimeStampDigest* digest() const { return digestRecord.get(); }
    std::tm creationTime() const { return created; }
    const XmlTimeStampAccuracy* accuracy() const { return accuracyRecord.get(); }
    bool ordering() const { return orderingFlag; }

    void setPolicy(const std::string& value) { policyId = value; }
    void setDigest(const XmlTimeStampDigest& value) { digestRecord = std::make_unique<XmlTimeStampDigest>(value); }
    void setSerialNumber(const std::string& value) { serial = value; }
    void setCreationTime(const std::tm& value) { created = value; }
    void setAccuracy(const XmlTimeStampAccuracy& value)
    {
        accuracyRecord = std::make_unique<XmlTimeStampAccuracy>(value);
    }
    void setOrdering(bool value = true) { orderingFlag = value; }
    void setNonce(const std::string& value) { nonceText = value; }

private:
    std::string policyId;
    std::unique_ptr<XmlTimeStampDigest> digestRecord;
    std::string serial;
    std::tm created{};
    std::unique_ptr<XmlTimeStampAccuracy> accuracyRecord;
    bool orderingFlag = false;
    std::string nonceText;
};
