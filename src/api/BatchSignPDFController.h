#pragma once

#include "api/SignPDFController.h"

// Signs every input PDF with one chosen certificate; one result per input.
class BatchSignPDFController : public SignPDFController {
    Q_OBJECT
public:
    explicit BatchSignPDFController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
