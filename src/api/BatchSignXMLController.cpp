#include "api/BatchSignXMLController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

BatchSignXMLController::BatchSignXMLController(QObject* parent) : SignXMLController(parent)
{
}

int BatchSignXMLController::execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request)
{
    SigningResult choice;
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        results.push_back(choice);
        return choice.error;
    }
    results = SigningLibrary::instance().BatchSignXML(static_cast<XmlRequest&>(request));
    if (results.empty())
        return BrevanatController::execute(json, results, request);
    return finish(results, 1004);
}
