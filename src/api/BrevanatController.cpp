/*
 * Carries one request from JSON body to JSON reply through a SigningOperation. The operation
 * parses the body into its own record, executes on that record, and fills a result list from which
 * the reply is built. An abandoned request is noticed only between these steps, never during one,
 * and then gets no reply at all.
 */
#include "api/BrevanatController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <vector>

#include "api/ResultJson.h"
#include "api/SigningOperation.h"
#include "api/WebRequest.h"
#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "signing/SigningResult.h"

BrevanatController::BrevanatController(SigningOperation& operation, bool batch) : operation(operation), batch(batch) {}

WebReply BrevanatController::handle(const WebRequest& request)
{
    // A body that is not a JSON object yields an empty object here, so rejecting it is left to
    // parseRequest.
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    // The request's language (set when its body is parsed) ends with it, however it ends.
    const auto resetLanguage = qScopeGuard([] { currentLanguage = defaultGuiLanguage(); });
    QJsonObject reply;
    std::vector<SigningResult> results;
    SigningResult failure;

    auto aborted = [&request] {
        if (!request.isAbandoned())
            return false;
        qWarning("BrevanatController: request aborted");
        return true;
    };
    if (aborted())
        return WebReply::none();

    // Only 1 means the request was accepted; with other values, failure supplies the reply.
    if (operation.parseRequest(json, failure) != 1) {
        // The message may quote the request's own values.
        qWarning("BrevanatController: invalid request (%s)", escapeForLog(failure.errorMessage).c_str());
        if (batch)
            ResultJson::batchToJson(failure.error, failure.errorMessage, {}, reply);
        else
            ResultJson::resultToJson(failure, reply);
        return WebReply::json(reply);
    }
    qCDebug(lcApi, "BrevanatController: request validated OK");
    if (aborted())
        return WebReply::none();
    // The returned code is ignored: the reply is built from results alone, so an operation must
    // report its failures there.
    operation.execute(results);
    if (results.empty()) {
        // Every operation answers with at least one result; a missing one is a failure, never
        // an empty success.
        SigningOperation::notImplemented(results);
    }
    qCDebug(lcApi, "BrevanatController - request executed (%s)", escapeForLog(results.front().errorMessage).c_str());
    // The first result also supplies the error and message of the batch as a whole.
    if (batch)
        ResultJson::batchToJson(results.front().error, results.front().errorMessage, results, reply);
    else
        ResultJson::resultToJson(results.front(), reply);
    if (aborted())
        return WebReply::none();
    return WebReply::json(reply, QByteArrayLiteral("application/json;charset=UTF-8"));
}
