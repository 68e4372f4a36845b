/*
 * Signs a batch of XML inputs in a fixed order: request is parsed, a certificate is chosen into
 * it, and the library signs.
 */
#include "api/BatchSignXMLController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int BatchSignXMLController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseXmlRequest(json, failure, request);
}

int BatchSignXMLController::execute(std::vector<SigningResult>& results)
{
    SigningResult choice;
    if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
        // A failed choice becomes the only result, so the reply still carries its reason.
        results.push_back(choice);
        return choice.error;
    }
    results = SigningLibrary::instance().BatchSignXML(request);
    if (results.empty())
        return notImplemented(results);
    return finish(request, results, 1004);
}
