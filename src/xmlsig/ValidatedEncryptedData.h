#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class SecureValidation;
class XENCCipher;
class XSECBinTXFMInputStream;

// An xenc:EncryptedData element that SecureValidation has accepted, with its KeyInfo and
// EncryptedKeys: the only way to have the signature library load and decrypt one from outside.
// Valid for as long as the document is not changed.
class ValidatedEncryptedData {
public:
    xercesc::DOMElement* element() const { return encryptedData; }

    // The decrypted bytes, through the cipher's key-encryption key or key; the caller owns the
    // stream. Throws what the library throws.
    XSECBinTXFMInputStream* decrypt(XENCCipher& cipher) const;

private:
    friend class SecureValidation;
    explicit ValidatedEncryptedData(xercesc::DOMElement* element) : encryptedData(element) {}

    xercesc::DOMElement* encryptedData;
};
