/*
 * Answers a request with status 200 and a fixed JSON body holding an error code of 0 and a
 * translated message; an aborted request is only logged.
 */
#include "biometrics/BiometricalDataService.h"

#include "base/Translator.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

BiometricalDataService::BiometricalDataService(QObject* parent) : VarNookController(parent) {}

void BiometricalDataService::service(HttpRequest& request, HttpResponse& response)
{
    // Checked first, so an aborted request never reaches beforeExecute.
    if (request.getStatus() == HttpRequest::Aborted) {
        qWarning("BiometricalDataService: request aborted");
        return;
    }
    response.setHeader("Content-Type", "application/json");
    beforeExecute(request, response);
    QJsonObject reply;
    reply.insert("error", 0);
    reply.insert("errorMessage", Translator::translate(335, "Not implemented."));
    sendJson(200, reply, response);
}
