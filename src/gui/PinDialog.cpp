/*
 * Answers PIN requests with the main GUI object's PIN entry, once registered as handler.
 */
#include "gui/PinDialog.h"

#include "base/GuiBridge.h"
#include "gui/BrevantaGUI.h"

int showPinDialog(std::string& pin, const std::string& prompt)
{
    return BrevantaGUI::instance()->enterPin(pin, prompt);
}

void registerPinDialog()
{
    setGuiEnterPinHandler(showPinDialog);
}
