// zentrel-sign-headless: zentrel-sign where no dialog can reach anyone. It carries no widgets
// and no desktop GUI, so that a request starts quickly; every dialog question is answered as
// cancelled, as the desktop GUI would answer it there.
#include <QCoreApplication>
#include <memory>
#include <string>

#include "SignCommand.h"
#include "SignModes.h"
#include "api/CertificateChoice.h"
#include "signing/pdf/Drawing.h"

int main(int argc, char* argv[])
{
    SignCommand::prepareHeadless();
    SignCommand command(signModes());
    const int parsed = command.parse(SignCommand::arguments(argc, argv));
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
