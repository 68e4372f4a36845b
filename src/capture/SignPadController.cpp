#include "capture/SignPadController.h"

#include <mutex>

#include "base/Translator.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

SignPadController::SignPadController() : VarNookController(nullptr) {}

SignPadController* SignPadController::instance()
{
    static std::once_flag once;
    static SignPadController* controller = nullptr;
    std::call_once(once, [] { controller = new SignPadController; });
    return controller;
}

void SignPadController::handleRequest(HttpRequest& request, HttpResponse& response)
{
    if (request.getStatus() == HttpRequest::Aborted) {
        qWarning("SignPadController: request aborted");
        return;
    }
    response.setHeader("Content-Type", "application/json");
    QJsonObject reply;
    reply.insert("error", 0);
    reply.insert("errorMessage", Translator::translate(335, "Not implemented."));
    sendJson(200, reply, response);
}
