#pragma once

#include "api/SigningOperation.h"
#include "signing/PdfRequest.h"

// Verifies the signatures of a PDF ("/verifyPDF").
class VerifyPDFController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    PdfRequest request;
};
