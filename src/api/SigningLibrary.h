#pragma once

#include <vector>

struct ApiRequest;
struct CertificateInfo;
struct PdfRequest;
struct SigningResult;
struct TimestampRequest;
struct XmlRequest;

// The signing library's entry points as the request controllers use them. The program
// runs them on the library itself; tests put a stand-in in its place.
class SigningLibrary {
public:
    virtual ~SigningLibrary() = default;

    virtual SigningResult SignPDF(PdfRequest& request) = 0;
    virtual std::vector<SigningResult> BatchSignPDF(PdfRequest& request) = 0;
    virtual SigningResult VerifyPDF(PdfRequest& request) = 0;
    virtual SigningResult SignXML(XmlRequest& request) = 0;
    virtual std::vector<SigningResult> BatchSignXML(XmlRequest& request) = 0;
    virtual SigningResult VerifyXML(XmlRequest& request) = 0;
    virtual SigningResult Encrypt(XmlRequest& request) = 0;
    virtual SigningResult Decrypt(XmlRequest& request) = 0;
    virtual SigningResult Timestamp(TimestampRequest& request) = 0;
    virtual SigningResult VerifyTimestamp(TimestampRequest& request) = 0;
    // Appends the certificates of the registered stores that pass the request's filters.
    virtual bool GetCertificates(ApiRequest& request, int listKind, std::vector<CertificateInfo>& list) = 0;

    // The library in use: the program's own unless a stand-in was set.
    static SigningLibrary& instance();
    // Replaces the library in use (null restores the program's own); not owned.
    static void setInstance(SigningLibrary* library);
};
