#include "api/EncryptController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

EncryptController::EncryptController(QObject* parent) : SignXMLController(parent)
{
}

int EncryptController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    SigningResult choice;
    if (!CertificateChoice::selectCryptCertificate(request, true, choice)) {
        results.push_back(choice);
        return choice.error;
    }
    results.push_back(SigningLibrary::instance().Encrypt(static_cast<XmlRequest&>(request)));
    return finish(results, 1004);
}
