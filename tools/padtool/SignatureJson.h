#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <string>

#include "signpad/BiometricalSignatureData.h"

// Signatures for the biometric subcommands: read from the JSON of
// tests/fixtures/iso/sample.json ("meta" with the record's fields, byte fields as hex;
// "points" with time, x, y and pressure), or a built-in one.

// The bytes of a file, or of standard input for "-"; false (with a message) when unreadable.
bool readInputFile(const std::string& path, QByteArray& bytes);

TORVEX::SignPad::BiometricalSignatureData signatureFromJson(const QJsonObject& json);

// The signature a JSON file (or standard input for "-") describes; false (with a message) when
// the file is unreadable or holds no JSON object.
bool readSignatureFile(const std::string& path, TORVEX::SignPad::BiometricalSignatureData& data);

// Two strokes of a signature on a 10000 × 6000 pad with complete meta data.
TORVEX::SignPad::BiometricalSignatureData demoSignature();
