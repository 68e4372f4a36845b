#include "SignModes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "AppearanceMode.h"
#include "api/BatchSignPDFController.h"
#include "api/BatchSignXMLController.h"
#include "api/BrevanatController.h"
#include "api/DecryptController.h"
#include "api/EncryptController.h"
#include "api/SelectCertController.h"
#include "api/SignPDFController.h"
#include "api/SignXMLController.h"
#include "api/TimestampController.h"
#include "api/VerifyPDFController.h"
#include "api/VerifyTimestampController.h"
#include "api/VerifyXMLController.h"
#include "api/WebRequest.h"
#include "base/Translator.h"

namespace {

// A PDF request with a visual representation asks for a visible signature.
bool asksForVisibleSignature(const QByteArray& body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    return json.contains("visual") || json.contains("visuals");
}

bool always(const QByteArray&)
{
    return true;
}

// Runs body through the controller as the HTTP API would run a request's body, and returns the
// reply's body.
template <typename Controller>
SignMode controllerMode(const char* name, const char* summary, bool batch = false,
                        bool (*drawsText)(const QByteArray&) = nullptr)
{
    return {name, summary,
            [batch](const QByteArray& body) {
                WebRequest request;
                request.method = "POST";
                request.contentType = "application/json";
                request.body = body;
                request.language = currentLanguage;
                return BrevanatController::run<Controller>(request, batch).body;
            },
            false, drawsText};
}

}  // namespace

const std::vector<SignMode>& signModes()
{
    static const std::vector<SignMode> modes = {
        controllerMode<SelectCertController>("SelectCert", "choose a signing certificate"),
        controllerMode<SignPDFController>("SignPDF", "sign a PDF document", false, asksForVisibleSignature),
        controllerMode<BatchSignPDFController>("BatchSignPDF", "sign several PDF documents", true,
                                               asksForVisibleSignature),
        controllerMode<VerifyPDFController>("VerifyPDF", "verify the signatures of a PDF document"),
        controllerMode<SignXMLController>("SignXML", "sign an XML document"),
        controllerMode<BatchSignXMLController>("BatchSignXML", "sign several XML documents", true),
        controllerMode<VerifyXMLController>("VerifyXML", "verify the signatures of an XML document"),
        controllerMode<EncryptController>("Encrypt", "encrypt a document"),
        controllerMode<DecryptController>("Decrypt", "decrypt a document"),
        controllerMode<TimestampController>("Timestamp", "time-stamp a document"),
        controllerMode<VerifyTimestampController>("VerifyTimestamp", "verify a time stamp"),
        {"Appearance", "draw the first visual representation of a PDF request as PNG", drawAppearance, true, always},
    };
    return modes;
}

const SignMode* findSignMode(const QString& name)
{
    for (const SignMode& mode : signModes()) {
        if (name == QLatin1String(mode.name))
            return &mode;
    }
    return nullptr;
}
