#include "api/VerifyXMLController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

VerifyXMLController::VerifyXMLController(QObject* parent) : SignXMLController(parent)
{
}

int VerifyXMLController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    results.push_back(SigningLibrary::instance().VerifyXML(static_cast<XmlRequest&>(request)));
    return finish(results, 1005, true);
}
