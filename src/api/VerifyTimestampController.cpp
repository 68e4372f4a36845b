/*
 * Parses a time-stamp request and has the signing library verify it.
 */
#include "api/VerifyTimestampController.h"

#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int VerifyTimestampController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseTimestampRequest(json, failure, request);
}

int VerifyTimestampController::execute(std::vector<SigningResult>& results)
{
    results.push_back(SigningLibrary::instance().VerifyTimestamp(request));
    // Without always, a result whose error is not 1 brings up no dialog; its error is still
    // returned.
    return finish(request, results, 1008);
}
