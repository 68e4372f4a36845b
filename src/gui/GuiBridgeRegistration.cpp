/*
 * Connects the lower layers' questions to the desktop GUI and loads certificate lists with the
 * user's listing preferences. Each preference becomes an option in the request that goes to the
 * signing library.
 */
#include "gui/GuiBridgeRegistration.h"

#include <QSettings>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/CertificateChoice.h"
#include "api/SigningLibrary.h"
#include "base/GuiBridge.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "gui/BrevantaGUI.h"
#include "gui/GuiSigningDialogs.h"
#include "gui/PinDialog.h"
#include "signing/NameTables.h"
#include "signing/XmlRequest.h"

namespace {

bool isTrue(const QVariant& value)
{
    // A stored bool also matches, since QVariant turns true into the text "true"; "1" or "TRUE"
    // does not.
    return value.toString() == QLatin1String("true");
}

int saveFileAs(std::string& fileName, const std::string& nameFilter)
{
    // Only 0 counts as a chosen file; other results are reported as cancelled.
    return BrevantaGUI::instance()->saveFileAs(fileName, nameFilter) == 0 ? guiSaveChosen : guiSaveCancelled;
}

}  // namespace

void loadCertificateList(std::vector<CertificateInfo>& out, int dialogType)
{
    XmlRequest request;
    request.options.insert(dialogType);
    if (isTrue(userSettings().value("show_expired", "true")))
        request.options.insert(VAXEL_OPTION_DONT_CERT_TIME);
    if (isTrue(userSettings().value("show_duplicate", "true")))
        request.options.insert(VAXEL_OPTION_SHOW_DUPLICATE_CERTS);
    if (Setting::read(Setting::checkAllChains))
        request.options.insert(VAXEL_OPTION_GUI_CHECK_ALL_CHAINS);
    // A std::runtime_error is logged and not passed on, so the caller goes on with whatever out
    // holds by then; other exception types still reach it.
    try {
        SigningLibrary::instance().GetCertificates(request, dialogType, out);
    } catch (const std::runtime_error& e) {
        qCritical("%s", e.what());
    }
}

void registerGuiBridge()
{
    registerPinDialog();
    setGuiSaveFileAsHandler(saveFileAs);
    CertificateChoice::answerCryptChoices();
    GuiSigningDialogs::registerAsProgramDialogs();
}
