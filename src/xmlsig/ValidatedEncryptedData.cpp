/*
 * Passes the accepted element to the caller's cipher, which must already have its key.
 */
#include "xmlsig/ValidatedEncryptedData.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/utils/XSECBinTXFMInputStream.hpp>
#include <xsec/xenc/XENCCipher.hpp>

XSECBinTXFMInputStream* ValidatedEncryptedData::decrypt(XENCCipher& cipher) const
{
    return cipher.decryptToBinInputStream(encryptedData);
}
