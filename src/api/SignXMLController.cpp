/*
 * Fills the XML request from the JSON body, settles on a certificate where no HMAC password is
 * given, and passes the request to the signing library.
 */
#include "api/SignXMLController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int SignXMLController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseXmlRequest(json, failure, request);
}

int SignXMLController::execute(std::vector<SigningResult>& results)
{
    if (request.hmacPassword.empty()) {
        SigningResult choice;
        if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
            // The failed choice itself becomes the result, so the caller still finds an entry to
            // report.
            results.push_back(choice);
            return choice.error;
        }
    }
    results.push_back(SigningLibrary::instance().SignXML(request));
    return finish(request, results, 1004);
}
