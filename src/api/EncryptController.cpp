/*
 * Encrypts the parsed request for one chosen certificate, which selectCryptCertificate stores in
 * request before the library reads it.
 */
#include "api/EncryptController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int EncryptController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseXmlRequest(json, failure, request);
}

int EncryptController::execute(std::vector<SigningResult>& results)
{
    SigningResult choice;
    if (!CertificateChoice::selectCryptCertificate(request, true, choice)) {
        // Without a certificate nothing is encrypted, and the reason becomes the only result.
        results.push_back(choice);
        return choice.error;
    }
    results.push_back(SigningLibrary::instance().Encrypt(request));
    return finish(request, results, 1004);
}
