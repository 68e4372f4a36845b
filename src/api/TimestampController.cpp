#include "api/TimestampController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

TimestampController::TimestampController(QObject* parent) : BrevanatController(parent)
{
}

int TimestampController::parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request)
{
    const int rc = BrevanatController::parseRequest(json, failure, request);
    if (rc != 1)
        return rc;
    return RequestParser::parseTimestampKeys(json, failure, static_cast<TimestampRequest&>(request));
}

int TimestampController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    if (!request.certificates.empty()) {
        SigningResult choice;
        if (!CertificateChoice::selectTimestampCertificate(request, choice)) {
            results.push_back(choice);
            return choice.error;
        }
    }
    results.push_back(SigningLibrary::instance().Timestamp(static_cast<TimestampRequest&>(request)));
    return finish(results, 1008);
}
