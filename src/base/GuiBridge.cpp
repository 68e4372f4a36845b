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
