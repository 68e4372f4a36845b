#pragma once

#include "api/SigningOperation.h"
#include "signing/XmlRequest.h"

// Encrypts the inputs for a certificate the user chooses.
class EncryptController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    XmlRequest request;
};
