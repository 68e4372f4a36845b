/*
 * Turns each dialog request into a gui_launcher built with that request's data, runs it with a
 * kind number and translates the outcome for the caller. The return conventions differ: a position
 * or -1 for certificates, 0 or -1 for saving, 1 or 0 for the PIN. The responder is shared between
 * threads, so its slot is read and written under one mutex.
 */
#include "gui/BrevantaGUI.h"

#include <QApplication>
#include <memory>
#include <mutex>

#include "gui/gui_launcher.h"

namespace {

// A function-local static is built on first use, and C++ makes that thread-safe, so the lock
// exists however early a responder is set.
std::mutex& responderLock()
{
    static std::mutex lock;
    return lock;
}

BrevantaGUI::Responder& responderSlot()
{
    static BrevantaGUI::Responder slot;
    return slot;
}

bool widgetApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool offscreen()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace

BrevantaGUI* BrevantaGUI::instance()
{
    // Receives no events: its thread does not matter.
    static BrevantaGUI bridge;
    return &bridge;
}

void BrevantaGUI::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> guard(responderLock());
    responderSlot() = std::move(responder);
}

// Returns a copy, so a caller can run the responder after the lock is released, and a responder
// that calls setResponder does not deadlock.
BrevantaGUI::Responder BrevantaGUI::responder()
{
    std::lock_guard<std::mutex> guard(responderLock());
    return responderSlot();
}

bool BrevantaGUI::dialogsCanBeSeen()
{
    return widgetApplication() && (!offscreen() || responder());
}

// Splits the test of dialogsCanBeSeen into its two reasons; an empty text means that dialogs can
// be seen.
const char* BrevantaGUI::whyUnseen()
{
    if (!widgetApplication())
        return "no widget application runs";
    if (offscreen() && !responder())
        return "offscreen platform";
    return "";
}

int BrevantaGUI::chooseCertificate(int kind, const std::vector<CertificateInfo>& list,
                                   const std::string& displayMessage)
{
    auto launcher = std::make_shared<gui_launcher>(list, displayMessage);
    return launcher->run(kind);
}

int BrevantaGUI::selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(gui_launcher::ChooseSigningCertificate, list, displayMessage);
}

int BrevantaGUI::selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(gui_launcher::ChooseEncryptionCertificate, list, displayMessage);
}

int BrevantaGUI::selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(gui_launcher::ChooseDecryptionCertificate, list, displayMessage);
}

int BrevantaGUI::showStatus(const SigningResult& result, int kind)
{
    // A kind outside the range returns before a launcher is built, so a certificate or save kind
    // is not run with a signing result as its data.
    if (kind < gui_launcher::StatusCertificates || kind > gui_launcher::StatusTimestamps)
        return -1;
    auto launcher = std::make_shared<gui_launcher>(result);
    return launcher->run(kind);
}

int BrevantaGUI::saveFileAs(std::string& fileName, const std::string& nameFilter)
{
    auto launcher = std::make_shared<gui_launcher>(fileName, nameFilter);
    if (launcher->run(gui_launcher::SaveFileAs) != 0)
        return -1;
    fileName = launcher->answer();
    return 0;
}

int BrevantaGUI::enterPin(std::string& pin, const std::string& prompt)
{
    // The first argument is empty: unlike in saveFileAs, the caller's old content is not passed to
    // the dialog.
    auto launcher = std::make_shared<gui_launcher>(std::string(), prompt);
    if (launcher->run(gui_launcher::EnterPin) != 0)
        return 0;
    // The launcher wipes what it keeps (the caller's former content) when it goes.
    pin.swap(launcher->answer());
    return 1;
}
