#include "api/DecryptController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

DecryptController::DecryptController(QObject* parent) : SignXMLController(parent)
{
}

int DecryptController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    results.push_back(SigningLibrary::instance().Decrypt(static_cast<XmlRequest&>(request)));
    return finish(results, 1004);
}
