#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocumentFragment;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The decrypted content of an EncryptedData, made ready to take its place. The content is
// outside XML: it is parsed with the safe settings of UntrustedXml, inside a wrapper element
// that declares the namespaces in scope at the EncryptedData, so that prefixes the content
// took from its former surroundings still resolve. An XML declaration at its start decides
// the encoding. The nodes are imported into the EncryptedData's document as a fragment that
// this object owns until replace places it. The content's elements count as standing where the
// EncryptedData stands for the parse's bounds on depth.
class DecryptedContent {
public:
    DecryptedContent(const std::string& content, xercesc::DOMElement* encryptedData);
    ~DecryptedContent();

    DecryptedContent(const DecryptedContent&) = delete;
    DecryptedContent& operator=(const DecryptedContent&) = delete;

    // False when the content is no well-formed XML fragment.
    bool isXml() const { return fragment != nullptr; }

    // Puts the content where encryptedData is and releases encryptedData. Throws the
    // DOMException of the document when that place cannot hold the content (text or a
    // second element at document level); the document is then unchanged.
    void replace(xercesc::DOMElement* encryptedData);

private:
    xercesc::DOMDocumentFragment* fragment = nullptr;
};
