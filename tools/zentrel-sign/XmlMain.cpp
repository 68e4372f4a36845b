// zentrel-sign-xml: zentrel-sign-headless for the XML requests alone (XmlModes.h). It links
// nothing of PDF signing (the PDF library, the CMS builder, the image codecs), whose loading
// and relocation would be most of a small document's run.
#include <QCoreApplication>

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
    return command.run(body);
}
