/*
 * Fills the time-stamp request from JSON, has a certificate chosen if the request lists any, and
 * calls the signing library.
 */
#include "api/TimestampController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int TimestampController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseTimestampRequest(json, failure, request);
}

int TimestampController::execute(std::vector<SigningResult>& results)
{
    // An empty list skips the choice; a failed choice is returned as the result without calling
    // the library.
    if (!request.certificates.empty()) {
        SigningResult choice;
        if (!CertificateChoice::selectTimestampCertificate(request, choice)) {
            results.push_back(choice);
            return choice.error;
        }
    }
    results.push_back(SigningLibrary::instance().Timestamp(request));
    return finish(request, results, 1008);
}
