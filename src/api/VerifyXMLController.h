#pragma once

#include "api/SigningOperation.h"
#include "signing/XmlRequest.h"

// Verifies the XML signatures of the inputs; the status dialog also shows failures.
class VerifyXMLController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    XmlRequest request;
};
