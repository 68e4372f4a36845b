// zentrel-sign: runs one signing request in-process, as the service would run it for a web
// page: the JSON body from standard input through the named request controller, the
// reply's JSON on standard output. Dialogs (certificate choice, PIN, status) come up on
// the desktop as in the service; --choose N answers the certificate choice in advance.
//
// This program carries no desktop GUI, so that a request starts quickly: where no dialog
// could reach anyone (the offscreen platform) it runs the request itself, every dialog
// question answered as cancelled, as the desktop GUI would answer it there. Elsewhere it hands
// over to zentrel-sign-desktop beside it, the same command with the desktop dialogs.
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SignCommand.h"
#include "SignModes.h"
#include "api/CertificateChoice.h"
#include "platform/process/Process.h"

namespace {

// Only the offscreen platform, and only with the arguments of the command itself: a Qt
// option (such as -platform) is for a GUI application.
bool runsHere(int argc, char* argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").split(':').front() != "offscreen")
        return false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--choose")
            ++i;  // its value, whatever it looks like
        else if (!argument.empty() && argument[0] == '-' && argument != "-h" && argument != "--help" &&
                 argument.rfind("--choose=", 0) != 0)
            return false;
    }
    return true;
}

int handOverToDesktop(int argc, char* argv[])
{
    const std::string self = Platform::Process::currentExecutable();
    const std::string desktop = self.substr(0, self.rfind('/') + 1) + "zentrel-sign-desktop";
    const std::string why = Platform::Process::replaceCurrent(desktop, std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "zentrel-sign: cannot start %s: %s\n", desktop.c_str(), why.c_str());
    return SignCommand::Failed;
}

}  // namespace

int main(int argc, char* argv[])
{
    SignCommand::chooseHeadlessPlatform();
    SignCommand::sizeSecretPool();
    if (!runsHere(argc, argv))
        return handOverToDesktop(argc, argv);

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

    std::unique_ptr<QCoreApplication> app;
    if (command.mode().drawsText && command.mode().drawsText(body))
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    CertificateChoice::answerCryptChoices();
    return command.run(body);
}
