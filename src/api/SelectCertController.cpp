/*
 * Answers a certificate choice: parseRequest reads only the common keys into request, which
 * execute then passes to the chooser, so parsing must come first.
 */
#include "api/SelectCertController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "signing/SigningResult.h"

int SelectCertController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseCommon(json, failure, request);
}

int SelectCertController::execute(std::vector<SigningResult>& results)
{
    results.emplace_back();
    // Taking front() relies on a true return meaning that request.certificates is not empty.
    if (CertificateChoice::selectSignCertificate(request, results.front(), true))
        results.front().certificates.push_back(request.certificates.front());
    return results.front().error;
}
