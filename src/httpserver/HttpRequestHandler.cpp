#include "httpserver/HttpRequestHandler.h"

#include "httpserver/HttpLog.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

HttpRequestHandler::HttpRequestHandler(QObject* parent) : QObject(parent) {}

HttpRequestHandler::~HttpRequestHandler() = default;

void HttpRequestHandler::service(HttpRequest& request, HttpResponse& response)
{
    qCritical("HttpRequestHandler: you need to override the service() function");
    qDebug("HttpRequestHandler: request=%s %s %s", HttpLog::safe(request.getMethod()).constData(),
           HttpLog::safe(request.getPath()).constData(), HttpLog::safe(request.getVersion()).constData());
    response.setStatus(501, "not implemented");
    response.write("501 not implemented", true);
}

void HttpRequestHandler::connectionLost(HttpRequest*) {}
