// zentrel-sign-desktop: zentrel-sign with the desktop dialogs (certificate choice, PIN, save,
// status) of the service. zentrel-sign hands over to it where a dialog could reach the user.
#include <QApplication>
#include <QLoggingCategory>

#include "SignCommand.h"
#include "SignModes.h"
#include "gui/GuiBridgeRegistration.h"
#include "signing/drawing/QtDrawing.h"

int main(int argc, char* argv[])
{
    SignCommand::chooseHeadlessPlatform();
    SignCommand::sizeSecretPool();
    // A command run without an INI file would print where it looked, six lines each time it
    // looks; QT_LOGGING_RULES="zentrel.config.warning=true" brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("zentrel.config.warning=false"));
    QApplication app(argc, argv);
    SignCommand::setIdentity();
    QGuiApplication::setQuitOnLastWindowClosed(false);

    SignCommand command(signModes());
    const int parsed = command.parse(QCoreApplication::arguments());
    if (parsed != SignCommand::RunRequest)
        return parsed;
    const QByteArray body = SignCommand::readStandardInput();
    registerGuiBridge();
    PDF::useQtDrawing();
    return command.run(body);
}
