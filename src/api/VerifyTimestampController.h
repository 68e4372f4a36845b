#pragma once

#include "api/TimestampController.h"

// Verifies a time-stamp file, or the XML signatures of the inputs.
class VerifyTimestampController : public TimestampController {
    Q_OBJECT
public:
    explicit VerifyTimestampController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
