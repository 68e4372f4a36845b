#pragma once

#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The ts:Digest of the XML time-stamp protocol: a digest algorithm URI, the digest as Base64
// text and as bytes, and optionally a ds:Transforms element of a parsed document (not owned)
// that is copied along when the digest is written.
class XmlTimeStampDigest {
public:
    explicit XmlTimeStampDigest(const std::string& algorithm = std::string());
    // value = the Base64 text of the bytes, one line.
    XmlTimeStampDigest(const std::string& algorithm, const unsigned char* bytes, std::size_t length);

    // Reads a ts:Digest; throws XMLTimeStampException.
    void Load(xercesc::DOMElement* element);
    // A new, unattached ts:Digest of document.
    xercesc::DOMElement* ToElement(xercesc::DOMDocument* document) const;

    const std::string& value() const { return base64; }
    const std::vector<unsigned char>& bytes() const { return digestBytes; }
    std::string algorithm() const { return algorithmUri; }
    // The hash type (Crypto::HashType) the algorithm URI names: 1, 4, 5, 6; 0 for others.
    int hashType() const;
    // 0 when the algorithm URI equals uri.
    int isAlgorithm(const std::string& uri) const { return algorithmUri.compare(uri); }
    xercesc::DOMElement* transforms() const { return transformsElement; }

    // Stores the text and its decoded bytes.
    void setValue(const std::string& text);
    void setBytes(const unsigned char* bytes, std::size_t length);
    void setTransforms(xercesc::DOMElement* element) { transformsElement = element; }

    // The digest algorithm URI of a hash type (SHA-256, SHA-384, SHA-512 for 4, 5, 6; SHA-1
    // for every other number).
    static std::string algorithmForHashType(int hashType);

private:
    std::string algorithmUri;
    std::string base64;
    std::vector<unsigned char> digestBytes;
    xercesc::DOMElement* transformsElement = nullptr;
};
