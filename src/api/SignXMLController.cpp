#include "api/SignXMLController.h"

#include "api/CertificateChoice.h"
#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

SignXMLController::SignXMLController(QObject* parent) : BrevanatController(parent)
{
}

int SignXMLController::parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request)
{
    const int rc = BrevanatController::parseRequest(json, failure, request);
    if (rc != 1)
        return rc;
    return RequestParser::parseXmlKeys(json, failure, static_cast<XmlRequest&>(request));
}

int SignXMLController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest& request)
{
    auto& xml = static_cast<XmlRequest&>(request);
    if (xml.hmacPassword.empty()) {
        SigningResult choice;
        if (!CertificateChoice::selectSignCertificate(request, choice, true)) {
            results.push_back(choice);
            return choice.error;
        }
    }
    results.push_back(SigningLibrary::instance().SignXML(xml));
    return finish(results, 1004);
}
