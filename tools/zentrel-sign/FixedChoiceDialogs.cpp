/*
 * Answers the three certificate questions with one position fixed at construction, after a shared
 * check against the offered list, and passes the status dialog on to the desktop's dialogs. Those
 * are held by reference, so they have to outlive this object.
 */
#include "FixedChoiceDialogs.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "signing/CertificateInfo.h"

FixedChoiceDialogs::FixedChoiceDialogs(int choice, SigningDialogs& desktop) : choice(choice), desktop(desktop) {}

int FixedChoiceDialogs::answer(const std::vector<CertificateInfo>& list) const
{
    // Negative numbers are ruled out before the cast to size_t, which would make -1 huge. With
    // three certificates offered, 2 is answered as 2, while 3 falls through to -1.
    if (choice >= 0 && size_t(choice) < list.size()) {
        qInfo("zentrel-sign: certificate %d of %zu chosen: %s", choice, list.size(),
              escapeForLog(list[size_t(choice)].subject).c_str());
        return choice;
    }
    qInfo("zentrel-sign: no certificate %d among %zu offered; the choice is cancelled", choice, list.size());
    return -1;
}

int FixedChoiceDialogs::selectSigningCert(const std::vector<CertificateInfo>& list, const std::string&)
{
    return answer(list);
}

int FixedChoiceDialogs::selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string&)
{
    return answer(list);
}

int FixedChoiceDialogs::selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string&)
{
    return answer(list);
}

int FixedChoiceDialogs::showStatus(const SigningResult& result, int kind)
{
    return desktop.showStatus(result, kind);
}
