/*
 * Answers a conversion request by reading its JSON keys, decrypting the biometric text and
 * exporting it as FSS in Base64. One result record passes through parsing, execution and writing,
 * so a failure at either of the first two steps still ends in a normal JSON reply.
 */
#include "capture/BiometricalDataService.h"

#include <QJsonDocument>
#include <QString>
#include <exception>

#include "api/WebRequest.h"
#include "base/LogFormat.h"
#include "biometrics/BiometricalDataCrypto.h"
#include "signpad/BiometricalSignatureData.h"

using TORVEX::SignPad::BiometricalDataCrypto;
using TORVEX::SignPad::BiometricalSignatureData;

namespace {

constexpr int logInformation = 0;
constexpr int logCritical = 2;
constexpr int succeeded = 1;
constexpr int failed = -1;

const char* const fssConversion = "TO_FSSB64";
const char* const fssFormat = "FSSB64";
const char* const exportFailed = "Could not export signature biometrical data to fss format!";
const char* const decryptFailed = "Error trying to decrypt biometrical data.";

}  // namespace

// Parsing fills the result itself when it fails, so execution is simply skipped. A body that is
// not a JSON object yields no keys, passes parsing, and goes on with empty parameters.
WebReply BiometricalDataService::handle(const WebRequest& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Checked before the decryption, so no such work is done for a client that has gone.
    if (request.isAbandoned()) {
        qWarning("SignPadController: request aborted");
        return WebReply::none();
    }

    BioDataConversionParameters params;
    BioDataConversionResult result;
    if (parseParameters(body, params, result) == succeeded)
        execute(result, params);
    QJsonObject reply;
    writeResponse(result, reply);
    // The message may quote a key or conversion type from the request, so it is escaped before it
    // enters the log.
    if (result.error != succeeded)
        logMessage(logInformation, makeString("Error:", escapeForLog(result.errorMessage)));
    return WebReply::json(reply, "application/json");
}

// Stops at the first unknown key; parameters read before it stay set. A value that is not a string
// becomes an empty text.
int BiometricalDataService::parseParameters(const QJsonObject& body, BioDataConversionParameters& params,
                                            BioDataConversionResult& result)
{
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() == "biometrical_data") {
            params.biometrical_data = it.value().toString().toStdString();
        } else if (it.key() == "conversion_type") {
            params.conversion_type = it.value().toString().toStdString();
        } else {
            result.error = failed;
            result.errorMessage =
                QStringLiteral("Unknown field in BioDataConversionParameters object: %1").arg(it.key()).toStdString();
            return failed;
        }
    }
    return succeeded;
}

// Decryption comes before the check of the conversion type, so a request wrong in both respects is
// answered with the decryption error.
int BiometricalDataService::execute(BioDataConversionResult& result, const BioDataConversionParameters& params)
{
    logMessage(logInformation, "Decrypting signature biometrical data and exporting to Wacom fss format.");
    BiometricalDataCrypto crypto;
    std::string errorText;
    std::string version;
    BiometricalSignatureData data;
    bool decoded = false;
    // Whatever goes wrong is answered; an exception must not leave the request without a
    // reply.
    try {
        decoded = crypto.decryptAndDecode(params.biometrical_data, errorText, version, data);
    } catch (const std::exception& e) {
        // The exception's own text goes to the log, while the client receives the general message.
        logMessage(logCritical, std::string("Decoding biometrical data failed: ") + e.what());
        errorText = decryptFailed;
    }
    if (!decoded) {
        logMessage(logCritical, errorText);
        result.error = failed;
        result.errorMessage = errorText;
        return result.error;
    }

    if (params.conversion_type != fssConversion) {
        result.errorMessage = "Unknow conversion type requested: " + params.conversion_type;
        logMessage(logCritical, escapeForLog(result.errorMessage));
        result.error = failed;
        return result.error;
    }
    std::string text;
    try {
        text = crypto.toFssBase64(data, version);
    } catch (const std::exception& e) {
        logMessage(logCritical, std::string("FSS conversion failed: ") + e.what());
        // An exception and an empty export end alike: the test below turns both into the same
        // export error.
        text.clear();
    }
    if (text.empty()) {
        result.error = failed;
        result.errorMessage = exportFailed;
        return result.error;
    }
    result.error = succeeded;
    result.data_format = fssFormat;
    result.biometricalData = std::move(text);
    logMessage(logInformation, "Signature biometrical data is successfully decrypted and exported to fss format!");
    return result.error;
}

// Writes the four keys on success and failure alike, so a client can read "error" without testing
// whether it is there.
int BiometricalDataService::writeResponse(const BioDataConversionResult& result, QJsonObject& json)
{
    json.insert("error", result.error);
    json.insert("errorMessage", QString::fromStdString(result.errorMessage));
    json.insert("data_format", QString::fromStdString(result.data_format));
    json.insert("biometricalData", QString::fromStdString(result.biometricalData));
    return succeeded;
}
