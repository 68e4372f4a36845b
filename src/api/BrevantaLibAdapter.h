#pragma once

#include <string>

#include "api/SigningLibrary.h"

// The program's signing library behind the controllers. Operations the library does not
// offer yet answer with a failure that says so; none of them reports success unasked.
class BrevantaLibAdapter : public SigningLibrary {
public:
    SigningResult SignPDF(PdfRequest& request) override;
    std::vector<SigningResult> BatchSignPDF(PdfRequest& request) override;
    SigningResult VerifyPDF(PdfRequest& request) override;
    SigningResult SignXML(XmlRequest& request) override;
    std::vector<SigningResult> BatchSignXML(XmlRequest& request) override;
    SigningResult VerifyXML(XmlRequest& request) override;
    SigningResult Encrypt(XmlRequest& request) override;
    SigningResult Decrypt(XmlRequest& request) override;
    SigningResult Timestamp(TimestampRequest& request) override;
    SigningResult VerifyTimestamp(TimestampRequest& request) override;
    bool GetCertificates(ApiRequest& request, int listKind, std::vector<CertificateInfo>& list) override;

    // The failure of an operation the library does not offer (error 0, "Not implemented.").
    static SigningResult notAvailable(const char* operation);
};
