#pragma once

#include "api/BrevanatController.h"

// Time-stamps the inputs, with a chosen certificate when the request names filters.
class TimestampController : public BrevanatController {
    Q_OBJECT
public:
    explicit TimestampController(QObject* parent = nullptr);
    // The common keys, then the keys of a TimestampRequest.
    int parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request) override;
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
