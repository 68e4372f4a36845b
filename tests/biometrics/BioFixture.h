#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <string>

#include "NssTestPki.h"
#include "signpad/BiometricalSignatureData.h"

// Keys and certificates for the biometric-data tests, made with openssl (RSA 2048 unless
// said otherwise), each with its key in the user's MY store:
//
//   bio      "Bio Data": the configured biometric certificate
//   foreign  "Bio Foreign": someone else's key pair that the stores also hold
//   ec       "Bio EC" (P-256): a certificate that cannot be encrypted for
namespace BioFixture {

struct Pki : NssTestPki::Pki {
    Pki();
};

// Builds the set above, names bio's certificate in a zentrel.ini of a folder of its own made
// current, and starts the signing library (it must not have started yet).
void populate(Pki& pki);

// Rewrites that zentrel.ini: biometricCertificate= value (no [nubro] group when value is
// null).
void configure(const QString& value);

// A signature on a 10000 × 6000 pad: meta data complete, 24 samples in two strokes.
TORVEX::SignPad::BiometricalSignatureData sampleSignature();

// "xmlsec1 --encrypt" of document's element B for name's certificate (Triple DES CBC,
// RSA PKCS#1 v1.5, the EncryptedData typed Element), as one line.
std::string xmlsecEncrypt(Pki& pki, const QString& name, const QByteArray& document);

// "xmlsec1 --decrypt" with name's key; empty when it fails.
QByteArray xmlsecDecrypt(Pki& pki, const QString& name, const QByteArray& document);

// A python3 reader of tests/tools (fss.py or iso19794.py) run on text: its JSON output.
QJsonObject readWithPython(const QString& script, const QStringList& args, const QByteArray& text);

// The value of stream id in the JSON of fss.py read.
QJsonValue fssStream(const QJsonObject& container, int id);

}  // namespace BioFixture
