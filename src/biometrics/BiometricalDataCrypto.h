#pragma once

#include <string>

#include "biometrics/fss/FssPoint.h"
#include "signpad/BiometricalSignatureData.h"

namespace TORVEX {
namespace SignPad {

// The stored form of a captured signature's biometric data, as web applications keep it:
// the version of the program that stored it, directly followed by an XML Encryption
// document (without line breaks) for the biometric certificate whose plain content is
// "<B>" + the Base64 ISO/IEC 19794-7 record + "</B>". Also turns decoded data into an FSS
// container. Stateless: create one for each use.
class BiometricalDataCrypto {
public:
    // The version of data stored without a version text in front.
    static const char* const unversioned;

    // The stored text of data: versionText followed by the encrypted document. On failure
    // out is left alone and errorMessage says why.
    bool encrypt(const BiometricalSignatureData& data, std::string& errorMessage, const std::string& versionText,
                 std::string& out);
    // Decrypts one encrypted document with the key of the biometric certificate, and only
    // with it (no other key, no dialog): plain becomes the decrypted XML text.
    bool decrypt(const std::string& encryptedDocument, std::string& plain);
    // The inverse of encrypt: version and the decoded samples and meta data of a stored
    // text. Every failure gives the same errorMessage; its reason goes to the log. A document
    // refused for its shape before any key was used adds that refusal to the message.
    bool decryptAndDecode(const std::string& stored, std::string& errorMessage, std::string& version,
                          BiometricalSignatureData& data);

    // The FSS container of data as Base64 text; empty when it cannot be made (the reason is
    // logged). The version decides the product texts and the digitizer geometry. The FSS
    // generator's exceptions pass to the caller.
    std::string toFssBase64(const BiometricalSignatureData& data, const std::string& version);
    // The samples cut into strokes: a stroke starts where the pen goes down (pressure above
    // 0) after being up or after a gap of more than 10 ms. Axes are mirrored as the version
    // stored them. Always at least one (possibly empty) stroke.
    FssStrokes splitStrokes(const BiometricalSignatureData& data, const std::string& version);

    // text := "XML:<B>" + text + "</B>".
    static void wrapXml(std::string& text);
    // text := what lies between the first "<B>" and the first "</B>" after it.
    static bool unwrapXml(const std::string& xml, std::string& text);
    // Splits the text before the first '<' off into version; true when it is not empty.
    static bool splitVersion(std::string& text, std::string& version);
    static void removeLineBreaks(std::string& text);

private:
    // decrypt, and the refusal of the encrypted document for its shape when that was why it
    // failed (empty otherwise).
    bool decrypt(const std::string& encryptedDocument, std::string& plain, std::string& refusal);
};

}  // namespace SignPad
}  // namespace TORVEX
