#include "base/GuiBridge.h"

#include <QtGlobal>
#include <mutex>

namespace {

std::mutex& handlerLock()
{
    static std::mutex lock;
    return lock;
}

GuiEnterPinHandler& handlerSlot()
{
    static GuiEnterPinHandler handler;
    return handler;
}

GuiSaveFileAsHandler& saveHandlerSlot()
{
    static GuiSaveFileAsHandler handler;
    return handler;
}

GuiChooseCertificateHandler& chooseHandlerSlot()
{
    static GuiChooseCertificateHandler handler;
    return handler;
}

}  // namespace

void setGuiEnterPinHandler(GuiEnterPinHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerLock());
    handlerSlot() = std::move(handler);
}

int guiEnterPin(std::string& pin, const std::string& prompt)
{
    GuiEnterPinHandler handler;
    {
        std::lock_guard<std::mutex> guard(handlerLock());
        handler = handlerSlot();
    }
    if (handler)
        return handler(pin, prompt);
    qWarning("GuiBridge: no PIN dialog is registered; the PIN question is answered as cancelled");
    return 0;
}

void setGuiSaveFileAsHandler(GuiSaveFileAsHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerLock());
    saveHandlerSlot() = std::move(handler);
}

int guiSaveFileAs(std::string& fileName, const std::string& nameFilter)
{
    GuiSaveFileAsHandler handler;
    {
        std::lock_guard<std::mutex> guard(handlerLock());
        handler = saveHandlerSlot();
    }
    if (handler)
        return handler(fileName, nameFilter);
    qWarning("GuiBridge: no save-as dialog is registered; the question is answered as cancelled");
    return guiSaveCancelled;
}

void setGuiChooseDecryptionCertificateHandler(GuiChooseCertificateHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerLock());
    chooseHandlerSlot() = std::move(handler);
}

bool guiChooseDecryptionCertificate(ApiRequest& request, bool forEncryption)
{
    GuiChooseCertificateHandler handler;
    {
        std::lock_guard<std::mutex> guard(handlerLock());
        handler = chooseHandlerSlot();
    }
    if (handler)
        return handler(request, forEncryption);
    qWarning("GuiBridge: no certificate choice dialog is registered; the question is answered as cancelled");
    return false;
}
