#include "api/SelectCertController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

SelectCertController::SelectCertController(QObject* parent) : BrevanatController(parent)
{
}

int SelectCertController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    results.emplace_back();
    if (CertificateChoice::selectSignCertificate(request, results.front(), true))
        results.front().certificates.push_back(request.certificates.front());
    return results.front().error;
}
