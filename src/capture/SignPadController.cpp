#include "capture/SignPadController.h"

#include <QJsonObject>
#include <mutex>

#include "api/WebRequest.h"
#include "base/Translator.h"
#include "capture/PrintRequest.h"

SignPadController::SignPadController() : VarNookController(nullptr) {}

SignPadController* SignPadController::instance()
{
    static std::once_flag once;
    static SignPadController* controller = nullptr;
    std::call_once(once, [] { controller = new SignPadController; });
    return controller;
}

WebReply SignPadController::handleRequest(const WebRequest& request)
{
    if (request.isAbandoned()) {
        qWarning("SignPadController: request aborted");
        return WebReply::none();
    }
    // Print requests ("/printPDF", "/printPDFTo") are printed on this side whatever the split mode.
    if (request.path.startsWith("/printPDF"))
        return PrintRequest::handle(request);
    QJsonObject reply;
    reply.insert("error", 0);
    reply.insert("errorMessage", Translator::translate(335, "Not implemented."));
    return WebReply::json(reply, "application/json");
}
