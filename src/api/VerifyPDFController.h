#pragma once

#include "api/SigningOperation.h"
#include "signing/PdfRequest.h"

// Verifies the signatures of a PDF ("/verifyPDF").
// A reply that lists many megabytes of signature texts (a document whose widgets all name one
// signature with long texts) is large work for the allocator until the operation goes: what
// building and sending it took goes back to the system then, not kept for reuse.
class VerifyPDFController : public SigningOperation {
public:
    ~VerifyPDFController() override;

    int parseRequest(const QJsonObject& json, SigningResult& failure) override;
    int execute(std::vector<SigningResult>& results) override;

    PdfRequest request;

private:
    bool largeReply = false;
};
