#pragma once

#include "api/SigningDialogs.h"

// The signing dialogs of the desktop GUI bridge.
class GuiSigningDialogs : public SigningDialogs {
public:
    int selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage) override;
    int showStatus(const SigningResult& result, int kind) override;

    // Makes the desktop dialogs the ones every signing request uses; start-up calls it once.
    static void registerAsProgramDialogs();
};
