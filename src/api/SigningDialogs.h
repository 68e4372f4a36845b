#pragma once

#include <string>
#include <vector>

struct CertificateInfo;
struct SigningResult;

// The desktop dialogs a signing request may need: certificate choice and result status.
// They run on the GUI thread while the request thread waits. The desktop GUI registers
// its dialogs at start-up and tests put a stand-in in their place; without either, every
// question is logged and answered as cancelled.
class SigningDialogs {
public:
    virtual ~SigningDialogs() = default;

    // Index of the chosen certificate, negative when the user cancels.
    virtual int selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) = 0;
    virtual int selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) = 0;
    virtual int selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) = 0;
    // Status dialog of kind 1004..1008; 1 when the user accepts, -1 otherwise.
    virtual int showStatus(const SigningResult& result, int kind) = 0;

    static SigningDialogs& instance();
    static void setInstance(SigningDialogs* dialogs);
};
