/*
 * Turns capture requests and replies into payload bytes and back, and runs a request that arrives
 * in that form. The sending side calls payloadOf() and later replyOf() on the answer; the
 * executing side calls execute(), which wraps run() and responsePayloadOf(). In run() the checks
 * go from cheap to costly: head, path, head checks, route, then body, service lock and controller.
 * Each failed step returns a reply of its own, so the controller sees only requests that passed
 * them all.
 */
#include "syncview/ForwardedRequest.h"

#include <QBuffer>
#include <QJsonObject>

#include "api/RequestMapper.h"
#include "api/Route.h"
#include "api/WebRequest.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "channels/DataPacket.h"
#include "channels/PayloadStreamer.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "records/CaptureErrorCode.h"

namespace {

const QByteArray contentTypeName = QByteArrayLiteral("Content-Type");

WebReply forbidden(const char* why, const QByteArray& path)
{
    logFormat(QtWarningMsg, "WebApi: forwarded request refused (%s): %s", why, escapeForLog(path).constData());
    WebReply reply;
    reply.status = 403;
    reply.reason = QByteArrayLiteral("forbidden");
    reply.body = QByteArrayLiteral("403 forbidden");
    return reply;
}

// The listener's answer to a request it does not read to the end.
WebReply refused(int status, const QByteArray& path)
{
    logFormat(QtWarningMsg, "WebApi: forwarded request refused (%d): %s", status, escapeForLog(path).constData());
    WebReply reply;
    reply.status = status;
    switch (status) {
        case 400:
            reply.reason = QByteArrayLiteral("bad request");
            reply.body = QByteArrayLiteral("400 bad request");
            break;
        case 501:
            reply.reason = QByteArrayLiteral("not implemented");
            reply.body = QByteArrayLiteral("501 not implemented");
            break;
        // Any status other than 400 and 501 becomes 413, so a value the switch does not know still
        // yields a well-formed answer; the log line above keeps the original number.
        default:
            reply.status = 413;
            reply.reason = QByteArrayLiteral("entity too large");
            reply.body = QByteArrayLiteral("413 Entity too large");
            break;
    }
    return reply;
}

// A complete request parsed from raw HTTP text by the server's own parser.
void parse(HttpRequest& request, QByteArray raw)
{
    // QBuffer reads from raw in place, which is why raw is a copy owned by this function and
    // outlives the device.
    QBuffer device(&raw);
    device.open(QIODevice::ReadOnly);
    // One feed() may take only part of the input, hence the loop. It also ends when the bytes run
    // out, so a text that is cut short cannot make it spin.
    while (request.getStatus() != HttpRequest::Complete && request.getStatus() != HttpRequest::Aborted &&
           !device.atEnd())
        request.feed(&device);
}

}  // namespace

std::vector<std::uint8_t> ForwardedRequest::payloadOf(const WebRequest& value)
{
    PayloadStreamer out;
    if (value.http) {
        value.http->writeTo(out);
        return out.payload();
    }
    // Slashes are kept and other reserved characters encoded: "/a b?c" becomes "/a%20b%3Fc", so a
    // space cannot split the request line and a question mark cannot start a query.
    QByteArray raw = (value.method.isEmpty() ? QByteArrayLiteral("POST") : value.method) + ' ' +
                     value.path.toPercentEncoding("/") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!value.contentType.isEmpty())
        raw += contentTypeName + ": " + value.contentType + "\r\n";
    if (!value.origin.isEmpty())
        raw += "Origin: " + value.origin + "\r\n";
    // The length is taken from the body itself because the parser relies on it to find the end: a
    // body of 12 bytes is announced as 12. The empty line closes the headers.
    raw += "Content-Length: " + QByteArray::number(value.body.size()) + "\r\n\r\n" + value.body;
    HttpRequest request{HttpRequest::Limits()};
    parse(request, raw);
    request.writeTo(out);
    return out.payload();
}

WebReply ForwardedRequest::replyOf(const DataPacket& packet)
{
    // Built without a connection, the response serves only as a container to decode into. Status,
    // reason, content type and body are carried over; other headers are dropped.
    HttpResponse response(nullptr);
    PayloadStreamer in(packet);
    response.readFrom(in);
    WebReply reply;
    reply.status = response.getStatusCode();
    reply.reason = response.getStatusText();
    reply.contentType = response.headerMap().value(contentTypeName);
    reply.body = response.getBody();
    return reply;
}

WebReply ForwardedRequest::clientDisconnected()
{
    // The failure is told by the error code in the JSON body; no HTTP status is set here.
    QJsonObject body;
    body.insert("error", errorValue(CaptureErrorCode::PeerDidNotAnswer));
    body.insert("errorMessage", QStringLiteral("Client disconnected."));
    return WebReply::json(body, "application/json;charset=UTF-8");
}

WebReply ForwardedRequest::responseTooLarge()
{
    QJsonObject body;
    body.insert("error", errorValue(CaptureErrorCode::Unknown));
    body.insert("errorMessage", QStringLiteral("Response too large to send to the server."));
    return WebReply::json(body, "application/json;charset=UTF-8");
}

WebReply ForwardedRequest::tooLarge()
{
    QJsonObject body;
    body.insert("error", errorValue(CaptureErrorCode::UnreadableRequest));
    body.insert("errorMessage", QStringLiteral("Request too large to send to the client."));
    return WebReply::json(body, "application/json;charset=UTF-8");
}

bool ForwardedRequest::isForwardable(const QByteArray& path)
{
    // The comparison is exact and case-sensitive: "/viewandsign" or "/viewAndSign/" does not
    // match.
    return path == "/captureSignature" || path == "/viewAndSign";
}

WebReply ForwardedRequest::run(const std::vector<std::uint8_t>& payload, RequestMapper& mapper)
{
    HttpRequest request{HttpRequest::Limits::configured()};
    PayloadStreamer in(payload);
    // Stops after the head and leaves the stream at the body, so readBodyFrom() must later
    // continue on the same stream.
    request.readHeadFrom(in);
    if (request.getStatus() == HttpRequest::Aborted)
        return refused(request.refusalStatus(), request.getPath());
    const QByteArray path = request.getPath();
    if (!isForwardable(path))
        return forbidden("path", path);
    // The head checks answer into a response of their own; the refusal is built here.
    HttpResponse scratch(nullptr);
    if (!mapper.acceptHead(request, scratch))
        return forbidden("head", path);
    const Route* route = mapper.routeFor(request.getMethod(), path);
    if (!route || !route->controller)
        return forbidden("route", path);
    // Only now, with the head admitted, is the body taken in (and a form body split).
    request.readBodyFrom(in);
    if (request.getStatus() != HttpRequest::Complete)
        return refused(request.refusalStatus(), path);
    // Replaces whatever language an earlier request left behind, so that a busy answer does not
    // depend on it; the request's own language follows once its value is built.
    currentLanguage = startupGuiLanguage();
    // Declared outside the if so that it is held until the controller has returned; inside, it
    // would be released before the controller runs. Routes that do not ask for the service lock
    // run with it empty.
    RequestMapper::ServiceLock lock;
    if (route->lock == Route::Lock::Service) {
        WebReply busy;
        lock = mapper.tryLockService(busy);
        if (!lock)
            return busy;
    }
    WebRequest value = RequestMapper::requestOf(request);
    value.fromListener = false;
    // Nobody waits on this side's connection: the other side's client is the one that counts.
    value.abandoned = nullptr;
    currentLanguage = value.language;
    return route->controller(value);
}

std::vector<std::uint8_t> ForwardedRequest::responsePayloadOf(const WebReply& reply)
{
    HttpResponse response(nullptr);
    response.setStatus(reply.status, reply.reason);
    // An absent header reads back as an empty content type in replyOf(), so leaving it out loses
    // nothing.
    if (!reply.contentType.isEmpty())
        response.setHeader(contentTypeName, reply.contentType);
    response.setBody(reply.body);
    PayloadStreamer out;
    response.writeTo(out);
    return out.payload();
}

std::vector<std::uint8_t> ForwardedRequest::execute(const std::vector<std::uint8_t>& payload, RequestMapper& mapper)
{
    // Refusals are encoded just like a controller's answer, so the other side decodes both in the
    // same way.
    return responsePayloadOf(run(payload, mapper));
}
