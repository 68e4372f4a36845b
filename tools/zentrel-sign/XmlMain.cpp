// zentrel-sign-xml: zentrel-sign-headless for the XML requests alone (XmlModes.h). It links
// nothing of PDF signing (the PDF library, the CMS builder, the image codecs), whose loading
// and relocation would be most of a small document's run.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "SignCommand.h"
#include "SignModes.h"
#include "api/CertificateChoice.h"

int main(int argc, char* argv[])
{
    SignCommand::prepareHeadless();
    SignCommand command(xmlSignModes());
    const int parsed = command.parse(SignCommand::arguments(argc, argv));
    if (parsed != SignCommand::RunRequest)
        return parsed;
    const QByteArray body = SignCommand::readStandardInput();
    QCoreApplication app(argc, argv);
    CertificateChoice::answerCryptChoices();
    const int status = command.run(body);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs at the ordinary exit.
    return status;
#else
    // The reply is written and the request's files are closed. Tearing the libraries down (the
    // parser's and the transformer's tables, OpenSSL's, each library's destructors) would only
    // free memory the process gives back as it ends, about a millisecond of a small document's
    // run: end without it. The handlers registered for a quick exit still run.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
#endif
}
