/*
 * Runs a batch PDF signing request: once parseRequest has filled request, execute has one
 * certificate chosen for it and signs all inputs with that.
 */
#include "api/BatchSignPDFController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int BatchSignPDFController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parsePdfRequest(json, failure, request);
}

int BatchSignPDFController::execute(std::vector<SigningResult>& results)
{
    SigningResult choice;
    // Passing true opens the selection dialog even when only one certificate is listed.
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        results.push_back(choice);
        return choice.error;
    }
    results = SigningLibrary::instance().BatchSignPDF(request);
    if (results.empty())
        return notImplemented(results);
    return finish(request, results, 1006);
}
