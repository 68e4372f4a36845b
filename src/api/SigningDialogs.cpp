/*
 * Hands out the object that answers a signing request's questions. instance reads an atomic
 * pointer that setInstance fills, and falls back to a built-in object that logs the question and
 * cancels it.
 */
#include "api/SigningDialogs.h"

#include <QtGlobal>
#include <atomic>

namespace {

// Until the desktop GUI registers its dialogs (and in programs without one) nobody can
// answer: every question is logged and answered as cancelled.
class UnansweredDialogs : public SigningDialogs {
public:
    int selectSigningCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        return refuse("certificate choice");
    }
    int selectEncryptionCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        return refuse("certificate choice");
    }
    int selectDecryptionCert(const std::vector<CertificateInfo>&, const std::string&) override
    {
        return refuse("certificate choice");
    }
    int showStatus(const SigningResult&, int) override { return refuse("status dialog"); }

private:
    static int refuse(const char* what)
    {
        qWarning("SigningDialogs: no desktop dialogs are registered; the %s is answered as cancelled", what);
        // Negative fits both kinds of question: no index chosen, and a status dialog not accepted.
        return -1;
    }
};

std::atomic<SigningDialogs*> registered{nullptr};

}  // namespace

SigningDialogs& SigningDialogs::instance()
{
    static UnansweredDialogs unanswered;
    SigningDialogs* dialogs = registered.load();
    return dialogs ? *dialogs : unanswered;
}

void SigningDialogs::setInstance(SigningDialogs* dialogs)
{
    // Stores only the pointer, so the object must outlive its use; null brings the fallback back.
    registered.store(dialogs);
}
