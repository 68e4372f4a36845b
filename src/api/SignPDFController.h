#pragma once

#include "api/BrevanatController.h"

// Signs the first input PDF with a certificate the user chooses.
class SignPDFController : public BrevanatController {
    Q_OBJECT
public:
    explicit SignPDFController(QObject* parent = nullptr);
    // The common keys, then the keys of a PdfRequest.
    int parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request) override;
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
