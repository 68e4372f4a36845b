/*
 * Lets code on any thread put a question to the GUI through handlers registered at run time. A
 * question first checks whether questions are withheld on this thread, then fetches its handler
 * and calls it. If withheld or without a handler, it logs a warning and answers as cancelled.
 */
#include "base/GuiBridge.h"

#include <QtGlobal>
#include <mutex>
#include <utility>

#include "base/GuiQuestionsWithheld.h"

namespace {

// One registered answerer: set by the GUI at start-up, read by any thread.
template <typename Handler>
class Registered {
public:
    void set(Handler handler)
    {
        std::lock_guard<std::mutex> guard(lock);
        current = std::move(handler);
    }
    Handler get() const
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns a copy, so the handler runs after the lock is released: a dialog left open for
        // minutes does not block other threads here, and replacing the handler meanwhile does not
        // disturb the running call.
        return current;
    }

private:
    mutable std::mutex lock;
    Handler current;
};

Registered<GuiEnterPinHandler>& pinHandler()
{
    // Created on first use, so registration does not depend on the order in which static objects
    // are built.
    static Registered<GuiEnterPinHandler> handler;
    return handler;
}

Registered<GuiSaveFileAsHandler>& saveHandler()
{
    static Registered<GuiSaveFileAsHandler> handler;
    return handler;
}

Registered<GuiChooseCertificateHandler>& chooseHandler()
{
    static Registered<GuiChooseCertificateHandler> handler;
    return handler;
}

void unanswered(const char* question)
{
    qWarning("GuiBridge: no %s dialog is registered; the question is answered as cancelled", question);
}

void withheld(const char* question)
{
    qWarning("GuiBridge: the %s dialog is withheld on this thread; the question is answered as cancelled", question);
}

}  // namespace

void setGuiEnterPinHandler(GuiEnterPinHandler handler)
{
    // An empty handler takes the dialog out again: guiEnterPin then finds nothing to call.
    pinHandler().set(std::move(handler));
}

int guiEnterPin(std::string& pin, const std::string& prompt)
{
    // Checked before the look-up, so a registered dialog is held back too; pin stays as the caller
    // passed it.
    if (GuiQuestionsWithheld::active()) {
        withheld("PIN");
        return 0;
    }
    if (const GuiEnterPinHandler handler = pinHandler().get())
        return handler(pin, prompt);
    unanswered("PIN");
    return 0;
}

void setGuiSaveFileAsHandler(GuiSaveFileAsHandler handler)
{
    saveHandler().set(std::move(handler));
}

int guiSaveFileAs(std::string& fileName, const std::string& nameFilter)
{
    if (GuiQuestionsWithheld::active()) {
        withheld("save-as");
        return guiSaveCancelled;
    }
    if (const GuiSaveFileAsHandler handler = saveHandler().get())
        return handler(fileName, nameFilter);
    unanswered("save-as");
    return guiSaveCancelled;
}

void setGuiChooseDecryptionCertificateHandler(GuiChooseCertificateHandler handler)
{
    chooseHandler().set(std::move(handler));
}

bool guiChooseDecryptionCertificate(ApiRequest& request, bool forEncryption)
{
    if (GuiQuestionsWithheld::active()) {
        withheld("certificate choice");
        return false;
    }
    // One slot serves both values of forEncryption, which is passed on for the handler to tell
    // them apart.
    if (const GuiChooseCertificateHandler handler = chooseHandler().get())
        return handler(request, forEncryption);
    unanswered("certificate choice");
    return false;
}
