/*
 * Parses an XML request and has the signing library verify it.
 */
#include "api/VerifyXMLController.h"

#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int VerifyXMLController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseXmlRequest(json, failure, request);
}

int VerifyXMLController::execute(std::vector<SigningResult>& results)
{
    results.push_back(SigningLibrary::instance().VerifyXML(request));
    // The true lifts the success condition only; the request must still ask for the dialog.
    return finish(request, results, 1005, true);
}
