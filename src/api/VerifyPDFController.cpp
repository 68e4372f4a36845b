#include "api/VerifyPDFController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

VerifyPDFController::VerifyPDFController(QObject* parent) : SignPDFController(parent)
{
}

int VerifyPDFController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    results.push_back(SigningLibrary::instance().VerifyPDF(static_cast<PdfRequest&>(request)));
    return finish(results, 1007);
}
