/*
 * Passes the certificate choices and the status display of signing requests on to the BrevantaGUI
 * instance, returning its answers unchanged. The object keeps no state of its own.
 */
#include "gui/GuiSigningDialogs.h"

#include "gui/BrevantaGUI.h"

void GuiSigningDialogs::registerAsProgramDialogs()
{
    // Static, so the pointer given to setInstance outlives this call; calling again registers the
    // same object.
    static GuiSigningDialogs programDialogs;
    SigningDialogs::setInstance(&programDialogs);
}

int GuiSigningDialogs::selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return BrevantaGUI::instance()->selectSigningCert(list, displayMessage);
}

int GuiSigningDialogs::selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return BrevantaGUI::instance()->selectEncryptionCert(list, displayMessage);
}

int GuiSigningDialogs::selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return BrevantaGUI::instance()->selectDecryptionCert(list, displayMessage);
}

int GuiSigningDialogs::showStatus(const SigningResult& result, int kind)
{
    return BrevantaGUI::instance()->showStatus(result, kind);
}
