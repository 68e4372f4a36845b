#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/XmlTimeStampDigest.h"

// The ts:TimeStampRequest of the XML time-stamp protocol: an optional policy, the digest to
// stamp and an optional nonce (decimal text).
class XmlTimeStampRequest {
public:
    XmlTimeStampRequest() = default;
    // The digest of hashType (SHA-256, SHA-384, SHA-512 for 4, 5, 6; SHA-1 otherwise).
    XmlTimeStampRequest(const unsigned char* digest, std::size_t length, int hashType);

    // A new nonce from a cryptographic random source: two numbers of 0..32767 in decimal,
    // one after the other (2 to 10 digits); kept and returned.
    std::string GenerateNonce();

    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;
    // Reads a ts:TimeStampRequest; throws XMLTimeStampException.
    void Load(xercesc::DOMElement* element);

    const XmlTimeStampDigest& digest() const { return digestRecord; }
    std::string nonce() const { return nonceText; }
    std::string policy() const { return policyId; }
    void setNonce(const std::string& text) { nonceText = text; }
    void setPolicy(const std::string& text) { policyId = text; }

private:
    std::string policyId;
    XmlTimeStampDigest digestRecord;
    std::string nonceText;
};
