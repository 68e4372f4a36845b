#pragma once

struct ApiRequest;
struct CertificateInfo;
struct SigningResult;

// The certificate a signing request uses, chosen by the user from the certificates the
// library lists for the request. On a choice the request's certificates hold exactly the
// chosen one and the result is untouched; otherwise the result carries -3 and the reason.
class CertificateChoice {
public:
    static bool selectSignCertificate(ApiRequest& request, SigningResult& result, bool alwaysAsk);
    static bool selectCryptCertificate(ApiRequest& request, bool forEncryption, SigningResult& result);
    static bool selectTimestampCertificate(ApiRequest& request, SigningResult& result);

    // Makes selectCryptCertificate the answerer of guiChooseDecryptionCertificate (why nothing
    // was chosen is then not passed on).
    static void answerCryptChoices();

    // The first signing certificate listed for the request; false when there is none.
    static bool firstSigningCertificate(ApiRequest& request, CertificateInfo& certificate);
};
