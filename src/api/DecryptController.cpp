/*
 * Decrypts the parsed request in a single library call, without choosing a certificate beforehand
 * as EncryptController does; the one result then passes through finish.
 */
#include "api/DecryptController.h"

#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/SigningResult.h"

int DecryptController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parseXmlRequest(json, failure, request);
}

int DecryptController::execute(std::vector<SigningResult>& results)
{
    results.push_back(SigningLibrary::instance().Decrypt(request));
    return finish(request, results, 1004);
}
