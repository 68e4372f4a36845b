#pragma once

#include "api/SigningOperation.h"
#include "signing/PdfRequest.h"

// Signs every input PDF with one chosen certificate; one result per input.
class BatchSignPDFController : public SigningOperation {
public:
    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    PdfRequest request;
};
