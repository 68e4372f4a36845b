#include "api/VerifyPDFController.h"

#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int VerifyPDFController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parsePdfRequest(json, failure, request);
}

int VerifyPDFController::execute(std::vector<SigningResult>& results)
{
    results.push_back(SigningLibrary::instance().VerifyPDF(request));
    return finish(request, results, 1007);
}
