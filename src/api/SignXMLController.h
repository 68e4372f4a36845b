#pragma once

#include "api/SigningOperation.h"
#include "signing/XmlRequest.h"

// Signs an XML document; with an HMAC key no certificate is needed.
class SignXMLController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    XmlRequest request;
};
