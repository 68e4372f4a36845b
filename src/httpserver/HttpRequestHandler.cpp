/*
 * Supplies the defaults a handler subclass inherits: each head is let through, a request is
 * answered with an error, and a lost connection is ignored.
 */
#include "httpserver/HttpRequestHandler.h"

#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

HttpRequestHandler::HttpRequestHandler(QObject* parent) : QObject(parent) {}

HttpRequestHandler::~HttpRequestHandler() = default;

bool HttpRequestHandler::acceptHead(HttpRequest&, HttpResponse&)
{
    return true;
}

void HttpRequestHandler::service(HttpRequest& request, HttpResponse& response)
{
    qCritical("HttpRequestHandler: you need to override the service() function");
    qCDebug(lcHttpServer, "HttpRequestHandler: request=%s %s %s", escapeForLog(request.getMethod()).constData(),
            escapeForLog(request.getPath()).constData(), escapeForLog(request.getVersion()).constData());
    // The status must be set before write(), which sends the head along with the first part.
    response.setStatus(501, "not implemented");
    response.write("501 not implemented", true);
}

void HttpRequestHandler::connectionLost(HttpRequest*) {}
