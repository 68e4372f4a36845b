#pragma once

#include "api/SigningOperation.h"
#include "signing/TimestampRequest.h"

// Verifies a time-stamp file, or the XML signatures of the inputs.
class VerifyTimestampController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    TimestampRequest request;
};
