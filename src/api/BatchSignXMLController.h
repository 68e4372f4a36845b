#pragma once

#include "api/SigningOperation.h"
#include "signing/XmlRequest.h"

// Signs every input XML document with one chosen certificate; one result per input.
class BatchSignXMLController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    XmlRequest request;
};
