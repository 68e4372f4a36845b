#include "api/SignPDFController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

SignPDFController::SignPDFController(QObject* parent) : BrevanatController(parent)
{
}

int SignPDFController::parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request)
{
    const int rc = BrevanatController::parseRequest(json, failure, request);
    if (rc != 1)
        return rc;
    return RequestParser::parsePdfKeys(json, failure, static_cast<PdfRequest&>(request));
}

int SignPDFController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    SigningResult choice;
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        results.push_back(choice);
        return choice.error;
    }
    results.push_back(SigningLibrary::instance().SignPDF(static_cast<PdfRequest&>(request)));
    return finish(results, 1006);
}
