/*
 * Turns a captured signature's samples and meta data into encrypted stored text and back, and
 * decoded data into an FSS container. encrypt encodes the data, wraps it in XML, encrypts it for
 * the configured certificate and puts the version in front; decryptAndDecode takes these steps in
 * reverse. The version it finds belongs with the decoded data, because toFssBase64 and
 * splitStrokes choose product texts, geometry and mirroring by it. The objects keep no state, and
 * the certificate is looked up anew for each encryption or decryption.
 */
#include "biometrics/BiometricalDataCrypto.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "base/GuiQuestionsWithheld.h"
#include "base/LogFormat.h"
#include "biometrics/BiometricCertificate.h"
#include "biometrics/fss/FSSGenerator.h"
#include "biometrics/fss/SystemInfoProvider.h"
#include "biometrics/iso19794/Iso19794Decoder.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/XmlRequest.h"
#include "signpad/ISOEncoderException.h"
#include "signpad/TimeUTC19794.h"
#include "signpad/VersionCompare.h"
#include "xmlsig/BrevantaLibXml.h"
#include "xmlsig/SecureValidation.h"

namespace TORVEX {
namespace SignPad {

namespace {

constexpr int logInformation = 0;
constexpr int logCritical = 2;
// The library's calls report success as 1, not 0.
constexpr std::int16_t libraryOk = 1;
constexpr int fssResolutionScale = 1000;  // dots per millimetre to dots per metre
constexpr std::uint32_t strokeGapMs = 10;

const char* const genericDecryptError = "Error trying to decrypt biometrical data.";
const char* const noCertificateError =
    "Could not encrypt biometric data: the biometric certificate is not configured or cannot be read.";
const char16_t* const legacyProductText = u"TORVEX\u00AESignPad";
const char16_t* const productText = u"TORVEX Quorvane\u00AEZENTREL";

// Takes 0 from compare_versions as equal and 1 as later than reference.
bool atLeast(const std::string& version, const char* reference)
{
    const int order = compare_versions(version, reference);
    return order == 0 || order == 1;
}

// Takes 2 as earlier than reference. A result other than 0, 1 or 2 fails this test and atLeast
// alike, which makes toFssBase64 refuse the version.
bool atMost(const std::string& version, const char* reference)
{
    const int order = compare_versions(version, reference);
    return order == 0 || order == 2;
}

bool isVersion230(const std::string& version)
{
    return compare_versions(version, "v2.3.0") == 0;
}

// A coordinate as the container keeps it: the float's integer part, modulo 2^32; values no
// integer can hold become 0.
std::uint32_t truncateToU32(float value)
{
    // Converting a float outside the 64-bit range is undefined in C++; the limit lies just below
    // 2^63, about 9.22e18.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18f)
        return 0;
    // The step through a signed integer makes negative values wrap: -1.5 becomes -1 and then
    // 4294967295. A direct conversion of a negative float to unsigned would be undefined.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
}

// Malformed UTF-8 turns into replacement characters here, where toWide would throw.
std::u16string wideFromUtf8(const std::string& text)
{
    return QString::fromStdString(text).toStdU16String();
}

}  // namespace

const char* const BiometricalDataCrypto::unversioned = "v2.3.0.192";

// Only the encoding step is inside a try block; exceptions from the later steps pass to the
// caller.
bool BiometricalDataCrypto::encrypt(const BiometricalSignatureData& data, std::string& errorMessage,
                                    const std::string& versionText, std::string& out)
{
    std::string base64;
    try {
        const auto encoded = encode_iso19794_7(data);
        base64.assign(encoded->data.begin(), encoded->data.end());
    } catch (const ISOEncoderException& e) {
        errorMessage = std::string("Exception thrown while trying to encode to ISO: ") + e.what();
        return false;
    } catch (const std::exception& e) {
        errorMessage = std::string("std::exception thrown while trying to encode to ISO: ") + e.what();
        return false;
    }
    std::string wrapped = base64;
    wrapXml(wrapped);

    const BiometricCertificate certificate = BiometricCertificate::configured();
    // The log gets the detailed problem, which may name a path; the caller gets the fixed text.
    if (!certificate.isValid()) {
        logMessage(logCritical, "Could not encrypt biometric data: " + certificate.problem());
        errorMessage = noCertificateError;
        return false;
    }

    XmlRequest request;
    request.contentType = ApiRequest::Bytes;
    request.options = {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_INCLUDE_SN_ISSUER,
                       VAXEL_OPTION_INCLUDE_SUBJECT};
    request.bytes = {std::move(wrapped)};
    request.xmlNodePaths = {"X;"};
    SigningResult result = BrevantaLibXml::instance().EncryptForCertificate(request, certificate.base64Der());
    if (result.error == libraryOk) {
        removeLineBreaks(result.result);
        // splitVersion later cuts at the first '<', so versionText must not contain one. An empty
        // versionText is read back as unversioned.
        out = versionText + result.result;
        return true;
    }
    errorMessage = makeString("Could not encrypt biometric data. kwj error code ", result.error,
                              ", error message : ", result.errorMessage);
    return false;
}

// For callers that need only the outcome: the refusal text is dropped.
bool BiometricalDataCrypto::decrypt(const std::string& encryptedDocument, std::string& plain)
{
    std::string refusal;
    return decrypt(encryptedDocument, plain, refusal);
}

// plain is written only on success. A missing certificate leaves refusal as it was passed in, so
// it should come in empty.
bool BiometricalDataCrypto::decrypt(const std::string& encryptedDocument, std::string& plain, std::string& refusal)
{
    const BiometricCertificate certificate = BiometricCertificate::configured();
    if (!certificate.isValid()) {
        logMessage(logCritical, "Could not decrypt biometric data: " + certificate.problem());
        return false;
    }
    XmlRequest request;
    request.contentType = ApiRequest::Bytes;
    request.options = {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_DONT_CERT_TIME};
    request.bytes = {"XML:" + encryptedDocument};
    // Only the biometric certificate's own key may open the data, and a web request must
    // not bring up a PIN or certificate dialog.
    request.certificates = {certificate.filter()};
    SigningResult result;
    {
        // The inner block keeps noDialogs alive for the Decrypt call alone.
        const GuiQuestionsWithheld noDialogs;
        result = BrevantaLibXml::instance().Decrypt(request);
    }
    if (result.error == libraryOk) {
        plain = std::move(result.result);
        return true;
    }
    logMessage(logCritical, makeString("Could not decrypt biometric data. kwj error code", result.error,
                                       ", error message : ", result.errorMessage));
    // Only this extract can reach the caller's message, through decryptAndDecode; the full text
    // stays in the log.
    refusal = SecureValidation::refusalIn(result.errorMessage);
    return false;
}

bool BiometricalDataCrypto::decryptAndDecode(const std::string& stored, std::string& errorMessage, std::string& version,
                                             BiometricalSignatureData& data)
{
    // A copy is needed because splitVersion cuts the version off and leaves the document, starting
    // at its '<', for decrypt.
    std::string text = stored;
    // "v2.5.0<E>" gives version "v2.5.0" and text "<E>". Text that starts with '<' counts as
    // unversioned, and so does text without any '<', which then goes to decrypt whole.
    if (!splitVersion(text, version))
        version = unversioned;

    // Every failure answers the same text: the details may echo decrypted values, so they
    // go to the log only. A refusal for the document's shape comes before any key is used
    // and names what the caller sent.
    std::string plain;
    std::string refusal;
    if (!decrypt(text, plain, refusal)) {
        errorMessage = refusal.empty() ? genericDecryptError : std::string(genericDecryptError) + " " + refusal;
        return false;
    }
    std::string base64;
    if (!unwrapXml(plain, base64)) {
        logMessage(logCritical, "Could not unwrap from xml!");
        errorMessage = genericDecryptError;
        return false;
    }
    try {
        // data is assigned only if decoding finishes. Exceptions of types other than
        // ISOEncoderException pass to the caller.
        data = decode_iso19794_7(base64, version);
    } catch (const ISOEncoderException& e) {
        logMessage(logCritical, std::string("Exception was thrown: ") + e.what());
        errorMessage = genericDecryptError;
        return false;
    }
    return true;
}

// Meta data is required, as it supplies the geometry, tablet type, resolution and capture time.
// The version is tested twice, first for the product text and then for the geometry, and only the
// second test can refuse it.
std::string BiometricalDataCrypto::toFssBase64(const BiometricalSignatureData& data, const std::string& version)
{
    if (!data.meta_data) {
        logMessage(logCritical, "Can not convert to B64FSS! Meta data container is empty!");
        return std::string();
    }
    const BiometricalMetaData& meta = *data.meta_data;
    const FssStrokes strokes = splitStrokes(data, version);

    std::u16string product;
    // A version strictly between v2.4.0 and v2.5.0 matches neither test and keeps the product text
    // empty.
    if (atMost(version, "v2.4.0"))
        product = legacyProductText;
    else if (atLeast(version, "v2.5.0"))
        product = productText;

    std::u16string tabletType = wideFromUtf8(meta.tablet_type_name);
    DigitizerCharacteristics digitizer;
    // A version such as v2.3.2 is neither at least v2.3.4 nor equal to v2.3.0, so it ends in the
    // last branch with an empty result.
    if (atLeast(version, "v2.3.4")) {
        digitizer.x_min = meta.signing_area_pos.first;
        digitizer.x_max = meta.signing_area_size.first + meta.signing_area_pos.first;
        // The y range is turned over just as splitStrokes turns the points. With a height of 1000,
        // an area starting at 100 and 300 high gives 600 to 900, and a sample at y 100 lands on
        // 900.
        digitizer.y_min =
            meta.tablet_input_resolution.second - (meta.signing_area_size.second + meta.signing_area_pos.second);
        digitizer.y_max = meta.tablet_input_resolution.second - meta.signing_area_pos.second;
    } else if (isVersion230(version)) {
        // For this version the tablet type is left empty, and the upper bounds are the tablet's
        // full resolution instead of the signing area's far edges.
        tabletType.clear();
        digitizer.x_min = meta.signing_area_pos.first;
        digitizer.x_max = meta.tablet_input_resolution.first;
        digitizer.y_min = meta.signing_area_pos.second;
        digitizer.y_max = meta.tablet_input_resolution.second;
    } else {
        logMessage(logCritical, "Version " + version + " not supported!");
        return std::string();
    }
    digitizer.pressure_max = meta.force_max;
    // 20 dots per millimetre become 20000 per metre. The product is formed in unsigned arithmetic,
    // where an overflow wraps and is not undefined.
    digitizer.resolution = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta.dpmmx) * fssResolutionScale);

    const TimeUTC19794 captureTime(static_cast<int>(meta.start_time), meta.time_UTC_19794);
    SystemInfoProvider os;
    FssSignatureInput input;
    input.software_name = product;
    input.software_title = product;
    // input holds pointers to strokes, digitizer and os, so these locals must live until to_text
    // has returned.
    input.strokes = &strokes;
    input.digitizer = &digitizer;
    input.tablet_type = std::move(tabletType);
    input.nic_address.assign(meta.nic_address.begin(), meta.nic_address.end());
    input.os_info = &os;
    input.capture_time = static_cast<std::uint64_t>(captureTime.to_time_t());
    input.time_offset = 0;
    // input is moved from here and must not be used afterwards.
    FSSGenerator generator(std::move(input));
    std::string text;
    if (!generator.to_text(text)) {
        logMessage(logCritical, "FSS Generator could not create fss format - returned false.");
        return std::string();
    }
    return text;
}

// Makes one pass, gathering samples in current and storing it when the next stroke begins. Pen-up
// samples therefore stay with the stroke before them, and those ahead of the first pen-down form a
// stroke of their own. Pressures 0, 5, 5, 0, 7 taken 4 ms apart give three strokes of 1, 3 and 1
// samples, with indices 0, 1 and 2.
FssStrokes BiometricalDataCrypto::splitStrokes(const BiometricalSignatureData& data, const std::string& version)
{
    // Without meta data the mirrored values become negative and wrap: y 5 turns into 4294967291.
    const std::pair<std::int32_t, std::int32_t> resolution =
        data.meta_data ? data.meta_data->tablet_input_resolution : std::pair<std::int32_t, std::int32_t>{0, 0};
    const bool mirrorX = !isVersion230(version);

    FssStrokes strokes;
    FssStroke current;
    std::int32_t counter = 0;
    bool previousDown = false;
    std::uint32_t previousTime = 0;
    for (const auto& sample : data.points) {
        const bool down = sample->pressure > 0;
        // The difference is taken from the larger value because unsigned subtraction would wrap. A
        // jump back in time of more than 10 ms thus starts a new stroke too.
        const std::uint32_t gap =
            sample->time > previousTime ? sample->time - previousTime : previousTime - sample->time;
        // previousDown is false at the start, so a first sample with pressure begins stroke 1
        // whatever its time.
        if (down && (!previousDown || gap > strokeGapMs)) {
            ++counter;
            if (!current.empty()) {
                strokes.push_back(std::move(current));
                // A moved-from container has unspecified content; clearing it gives a known empty
                // start.
                current.clear();
            }
        }
        FssPoint point;
        // With a width of 1000, x 120.5 is stored as 879 (from 879.5), or as 120 for v2.3.0. The y
        // axis is mirrored for every version.
        point.x = mirrorX ? truncateToU32(static_cast<float>(resolution.first) - sample->x) : truncateToU32(sample->x);
        point.y = truncateToU32(static_cast<float>(resolution.second) - sample->y);
        point.pressure = sample->pressure;
        point.time = sample->time;
        point.pen_down = down;
        point.stroke_index = counter;
        current.push_back(point);
        previousDown = down;
        previousTime = sample->time;
    }
    // The loop stores a stroke only when another one begins, so the last one is added here.
    strokes.push_back(std::move(current));
    return strokes;
}

void BiometricalDataCrypto::wrapXml(std::string& text)
{
    text = "XML:<B>" + text + "</B>";
}

bool BiometricalDataCrypto::unwrapXml(const std::string& xml, std::string& text)
{
    // Searching for the tag, rather than expecting it at the start, lets text in front of it, such
    // as the "XML:" of wrapXml, pass.
    const std::size_t open = xml.find("<B>");
    if (open == std::string::npos)
        return false;
    // Skips the three characters of "<B>". If "</B>" is then missing, text already holds the
    // remainder, so it must not be used after a false result.
    text = xml.substr(open + 3);
    const std::size_t close = text.find("</B>");
    if (close == std::string::npos)
        return false;
    text.resize(close);
    return true;
}

// Without a '<' both strings stay unchanged. With '<' in first place version becomes empty and the
// result is false, and decryptAndDecode then fills in unversioned.
bool BiometricalDataCrypto::splitVersion(std::string& text, std::string& version)
{
    const std::size_t bracket = text.find('<');
    if (bracket == std::string::npos)
        return false;
    version = text.substr(0, bracket);
    text.erase(0, bracket);
    return !version.empty();
}

// Drops carriage returns as well as line feeds, so a CR LF pair disappears completely; blanks and
// tabs stay.
void BiometricalDataCrypto::removeLineBreaks(std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\r')
            kept.push_back(c);
    }
    text.swap(kept);
}

}  // namespace SignPad
}  // namespace TORVEX
