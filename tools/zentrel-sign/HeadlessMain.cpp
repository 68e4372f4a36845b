// zentrel-sign-headless: zentrel-sign where no dialog can reach anyone. It carries no widgets
// and no desktop GUI, so that a request starts quickly; every dialog question is answered as
// cancelled, as the desktop GUI would answer it there.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <memory>
#include <string>

#include "SignCommand.h"
#include "SignModes.h"
#include "api/CertificateChoice.h"
#include "signing/pdf/Drawing.h"

int main(int argc, char* argv[])
{
    SignCommand::chooseHeadlessPlatform();
    SignCommand::sizeSecretPool();
    // A command run without an INI file would print where it looked, six lines each time it
    // looks; QT_LOGGING_RULES="zentrel.config.warning=true" brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("zentrel.config.warning=false"));
    SignCommand::setIdentity();
    // No application yet (its kind depends on the request): the arguments this program takes
    // are plain ASCII.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    SignCommand command;
    const int parsed = command.parse(arguments);
    if (parsed != SignCommand::RunRequest)
        return parsed;
    const QByteArray body = SignCommand::readStandardInput();

    // Drawing (Qt's GUI library, fonts) is loaded from its module only for a request that draws;
    // without the module such a request fails where it draws, with the reason.
    std::unique_ptr<QCoreApplication> app;
    if (command.mode().drawsText && command.mode().drawsText(body)) {
        std::string failure;
        if (const PDF::DrawingFunctions* drawing = PDF::drawing(failure))
            app.reset(drawing->makeApplication(argc, argv));
    }
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    CertificateChoice::answerCryptChoices();
    return command.run(body);
}
