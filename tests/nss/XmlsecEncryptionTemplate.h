#pragma once

#include <QByteArray>

// xmlsec1's encryption template: Triple DES CBC content, its key in an RSA PKCS#1 v1.5
// EncryptedKey whose KeyInfo names the certificate by its X509Certificate; Type Element, or
// none for binary data.
inline QByteArray xmlsecEncryptionTemplate(bool element)
{
    return QByteArray(R"(<?xml version="1.0"?>
<EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#")") +
           (element ? " Type=\"http://www.w3.org/2001/04/xmlenc#Element\"" : "") + R"(>
  <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#tripledes-cbc"/>
  <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
    <EncryptedKey xmlns="http://www.w3.org/2001/04/xmlenc#">
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-1_5"/>
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#"><X509Data><X509Certificate/></X509Data></KeyInfo>
      <CipherData><CipherValue/></CipherData>
    </EncryptedKey>
  </KeyInfo>
  <CipherData><CipherValue/></CipherData>
</EncryptedData>
)";
}
