#pragma once

#include "api/SignPDFController.h"

// Verifies the signatures of a PDF ("/verifyPDF").
class VerifyPDFController : public SignPDFController {
    Q_OBJECT
public:
    explicit VerifyPDFController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
