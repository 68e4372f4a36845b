#pragma once

#include "api/SigningLibrary.h"

// The signing library of zentrel-sign-xml: the XML operations and the certificate lists of the
// program's library; the others (which this program never runs) answer "Not implemented.".
//
// This program defines SigningLibrary::instance() and setInstance() itself, with this library
// as its own, so that the library's full adapter, and with it all of PDF signing, is never
// linked in: should anything still need the adapter, the two definitions clash at link time.
class XmlSigningLibrary : public SigningLibrary {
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
};
