#pragma once

#include "api/SignXMLController.h"

// Verifies the XML signatures of the inputs; the status dialog also shows failures.
class VerifyXMLController : public SignXMLController {
    Q_OBJECT
public:
    explicit VerifyXMLController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
