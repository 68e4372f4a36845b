#pragma once

#include "api/SigningOperation.h"
#include "signing/PdfRequest.h"

// Signs the first input PDF with a certificate the user chooses.
class SignPDFController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    PdfRequest request;
};
