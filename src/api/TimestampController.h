#pragma once

#include "api/SigningOperation.h"
#include "signing/TimestampRequest.h"

// Time-stamps the inputs, with a chosen certificate when the request names filters.
class TimestampController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    TimestampRequest request;
};
