#include "api/BrevanatController.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include "api/RequestParser.h"
#include "api/ResultJson.h"
#include "api/SigningDialogs.h"
#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "signing/ApiRequest.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

BrevanatController::BrevanatController(QObject* parent) : VarNookController(parent) {}

int BrevanatController::parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request)
{
    const int rc = RequestParser::parseCommon(json, failure, request);
    if (rc == 1)
        showResultDialog = request.hasOption(VAXEL_OPTION_SHOW_DLG);
    return rc;
}

int BrevanatController::execute(const QJsonObject&, std::vector<SigningResult>& results, ApiRequest&)
{
    if (results.empty())
        results.emplace_back();
    results.front().errorMessage = Translator::translate(335, "Not implemented.").toStdString();
    results.front().error = 0;
    return 0;
}

int BrevanatController::showResult(SigningResult& result, int kind)
{
    return SigningDialogs::instance().showStatus(result, kind);
}

void BrevanatController::handleRequest(HttpRequest& request, HttpResponse& response, ApiRequest& apiRequest, bool batch)
{
    const QJsonObject json = QJsonDocument::fromJson(request.getBody()).object();
    // The request's language (set when its body is parsed) ends with it, however it ends.
    const auto resetLanguage = qScopeGuard([] { currentLanguage = defaultGuiLanguage(); });
    QJsonObject reply;
    std::vector<SigningResult> results;
    SigningResult failure;

    auto aborted = [&request] {
        if (request.getStatus() != HttpRequest::Aborted)
            return false;
        qWarning("BrevanatController: request aborted");
        return true;
    };
    if (aborted())
        return;

    if (parseRequest(json, failure, apiRequest) == 1) {
        qCDebug(lcApi, "BrevanatController: request validated OK");
        if (aborted())
            return;
        execute(json, results, apiRequest);
        if (results.empty()) {
            // Every operation answers with at least one result; a missing one is a failure,
            // never an empty success.
            results.emplace_back();
            results.front().error = 0;
            results.front().errorMessage = Translator::translate(335, "Not implemented.").toStdString();
        }
        qCDebug(lcApi, "BrevanatController - request executed (%s)",
                escapeForLog(results.front().errorMessage).c_str());
        if (batch)
            batchToJson(results.front().error, results.front().errorMessage, results, reply);
        else
            resultToJson(results.front(), reply);
        if (aborted())
            return;
        response.setHeader("Content-Type", "application/json;charset=UTF-8");
    } else {
        // The message may quote the request's own values.
        qWarning("BrevanatController: invalid request (%s)", escapeForLog(failure.errorMessage).c_str());
        if (batch)
            batchToJson(failure.error, failure.errorMessage, {}, reply);
        else
            resultToJson(failure, reply);
    }
    sendJson(200, reply, response);
}

int BrevanatController::certificateToJson(const CertificateInfo& info, QJsonObject& json)
{
    return ResultJson::certificateToJson(info, json);
}

int BrevanatController::imageToJson(const ImageInfo& image, QJsonObject& json)
{
    return ResultJson::imageToJson(image, json);
}

int BrevanatController::signatureToJson(const SignatureInfo& signature, QJsonObject& json)
{
    return ResultJson::signatureToJson(signature, json);
}

int BrevanatController::timestampToJson(const TimestampRecord& timestamp, QJsonObject& json)
{
    return ResultJson::timestampToJson(timestamp, json);
}

int BrevanatController::resultToJson(const SigningResult& result, QJsonObject& json)
{
    return ResultJson::resultToJson(result, json);
}

int BrevanatController::batchToJson(int error, const std::string& errorMessage,
                                    const std::vector<SigningResult>& results, QJsonObject& json)
{
    return ResultJson::batchToJson(error, errorMessage, results, json);
}

int BrevanatController::finish(std::vector<SigningResult>& results, int kind, bool always)
{
    SigningResult& first = results.front();
    if ((first.error == 1 || always) && showResultDialog)
        showResult(first, kind);
    return first.error;
}
