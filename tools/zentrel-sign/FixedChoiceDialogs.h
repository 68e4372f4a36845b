#pragma once

#include "api/SigningDialogs.h"

// The signing dialogs with the certificate choice answered in advance: every choice
// answers the same position of the offered list; the status dialog is the desktop's.
class FixedChoiceDialogs : public SigningDialogs {
public:
    FixedChoiceDialogs(int choice, SigningDialogs& desktop);

    int selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int showStatus(const SigningResult& result, int kind) override;

private:
    int answer(const std::vector<CertificateInfo>& list) const;

    int choice;
    SigningDialogs& desktop;
};
