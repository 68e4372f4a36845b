/*
 * Passes certificate selection and status display on to the program's GUI, and lets another
 * SigningDialogs take its place. The GUI object must exist before a forwarding call, since its
 * pointer is dereferenced directly.
 */
#include "api/GuiSigningDialogs.h"

#include "gui/BrevantaGUI.h"

#include <atomic>

namespace {

std::atomic<SigningDialogs*> replacement{nullptr};

}  // namespace

SigningDialogs& SigningDialogs::instance()
{
    static GuiSigningDialogs programDialogs;
    // One load serves both the test and the use, so a concurrent setInstance cannot slip a null in
    // between. The replacement is not owned and must outlive its use.
    SigningDialogs* dialogs = replacement.load();
    return dialogs ? *dialogs : programDialogs;
}

void SigningDialogs::setInstance(SigningDialogs* dialogs)
{
    replacement.store(dialogs);
}

int GuiSigningDialogs::selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    // The returned index refers to list; CertificateChoice treats one outside it as a refusal.
    return BrevantaGUI::instance()->selectSigningCert(list, displayMessage);
}

int GuiSigningDialogs::selectEncryptionCert(const std::vector<CertificateInfo>& list,
                                            const std::string& displayMessage)
{
    return BrevantaGUI::instance()->selectEncryptionCert(list, displayMessage);
}

int GuiSigningDialogs::selectDecryptionCert(const std::vector<CertificateInfo>& list,
                                            const std::string& displayMessage)
{
    return BrevantaGUI::instance()->selectDecryptionCert(list, displayMessage);
}

int GuiSigningDialogs::showStatus(const SigningResult& result, int kind)
{
    return BrevantaGUI::instance()->showStatus(result, kind);
}
