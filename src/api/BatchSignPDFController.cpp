#include "api/BatchSignPDFController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

BatchSignPDFController::BatchSignPDFController(QObject* parent) : SignPDFController(parent)
{
}

int BatchSignPDFController::execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request)
{
    SigningResult choice;
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        results.push_back(choice);
        return choice.error;
    }
    results = SigningLibrary::instance().BatchSignPDF(static_cast<PdfRequest&>(request));
    if (results.empty())
        return BrevanatController::execute(json, results, request);
    return finish(results, 1006);
}
