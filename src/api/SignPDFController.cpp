/*
 * Signs a PDF: parseRequest fills request, and execute then has a certificate chosen for it and
 * calls the signing library, so parsing must come first.
 */
#include "api/SignPDFController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int SignPDFController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parsePdfRequest(json, failure, request);
}

int SignPDFController::execute(std::vector<SigningResult>& results)
{
    SigningResult choice;
    // A failed choice is itself added as the result, and the library is not called.
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        results.push_back(choice);
        return choice.error;
    }
    results.push_back(SigningLibrary::instance().SignPDF(request));
    return finish(request, results, 1006);
}
