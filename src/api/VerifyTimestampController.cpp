#include "api/VerifyTimestampController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

VerifyTimestampController::VerifyTimestampController(QObject* parent) : TimestampController(parent)
{
}

int VerifyTimestampController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    results.push_back(SigningLibrary::instance().VerifyTimestamp(static_cast<TimestampRequest&>(request)));
    return finish(results, 1008);
}
