#pragma once

#include "api/SigningOperation.h"
#include "signing/XmlRequest.h"

// Decrypts the inputs; the library asks for the key when it needs one.
class DecryptController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    XmlRequest request;
};
