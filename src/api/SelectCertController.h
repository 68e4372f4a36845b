#pragma once

#include "api/SigningOperation.h"
#include "signing/ApiRequest.h"

// Lets the user choose a signing certificate and answers it.
class SelectCertController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    ApiRequest request;
};
