/*
 * Screens a request's head, holds the server's fixed refusals, and sets the time a closing
 * connection still gets. A head passes the control byte check first and only then reaches the
 * request handler, whose refusal goes out through a response made here on the same socket. No
 * state is kept between calls; what a step changes lives in the request and the socket it is
 * given.
 */
#include "httpserver/HttpConnectionSteps.h"

#include <QMultiMap>
#include <algorithm>

#include "base/LogFormat.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpRequestHandler.h"
#include "httpserver/HttpResponse.h"
#include "platform/eventloop/StreamSocket.h"

namespace {

const QByteArray& headMethod()
{
    static const QByteArray name = QByteArrayLiteral("HEAD");
    return name;
}

}  // namespace

bool HttpConnectionSteps::acceptHead(HttpRequest& request, Platform::StreamSocket* socket,
                                     HttpRequestHandler* requestHandler, int writeTimeoutMs, const void* who)
{
    // Checked before anything compares a value (the host and origin checks among them).
    const QMultiMap<QByteArray, QByteArray> headers = request.getAllHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // A header sent twice is checked in both its values, as the map keeps duplicates. The
        // refusal goes straight to the socket, before a response exists or the handler has seen
        // the request.
        if (HttpRequest::hasControlByte(it.value())) {
            qWarning("HttpConnectionHandler (%p): refused a request with a control byte in header %s", who,
                     escapeForLog(it.key()).constData());
            writeRefusal(socket, 400);
            return false;
        }
    }
    HttpResponse response(socket);
    response.setWriteTimeout(writeTimeoutMs);
    // Set before the handler runs, since a refusal it writes uses this response too, and an answer
    // to HEAD carries no body.
    response.setHeadOnly(request.getMethod() == headMethod());
    try {
        if (requestHandler->acceptHead(request, response)) {
            request.setHeadAccepted();
            // A client that waits before sending its body is told to go on now, rather than
            // after its own pause; a refused head got its final answer instead.
            if (request.getStatus() == HttpRequest::ReadingBody && request.expectsContinue()) {
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                socket->flush();
            }
            return true;
        }
        // A handler may refuse without finishing its answer; the empty last part finishes it. This
        // is skipped when the last part is already out or the client has gone.
        if (!response.lastPartSent() && socket->state() == Platform::StreamSocket::Connected)
            response.write(QByteArray(), true);
    } catch (...) {
        // Whatever the handler throws stops here and counts as a refusal, so it does not reach the
        // caller.
        qCritical("HttpConnectionHandler (%p): An uncatched exception occured in the request handler", who);
    }
    return false;
}

const char* HttpConnectionSteps::refusalText(int status)
{
    // The texts carry no Content-Length, so the end of the connection marks the end of the body.
    // They are string literals: the pointer stays valid and nobody frees it.
    switch (status) {
        case 400:
            return "HTTP/1.1 400 bad request\r\nConnection: close\r\n\r\n400 bad request\r\n";
        case 408:
            return "HTTP/1.1 408 request timeout\r\nConnection: close\r\n\r\n408 request timeout\r\n";
        case 501:
            return "HTTP/1.1 501 not implemented\r\nConnection: close\r\n\r\n501 not implemented\r\n";
        case 503:
            return "HTTP/1.1 503 too many connections\r\nConnection: close\r\n\r\nToo many connections\r\n";
        default:
            return "HTTP/1.1 413 entity too large\r\nConnection: close\r\n\r\n413 Entity too large\r\n";
    }
}

void HttpConnectionSteps::writeRefusal(Platform::StreamSocket* socket, int status)
{
    socket->write(refusalText(status));
}

void HttpConnectionSteps::closeAfterAnswer(Platform::StreamSocket* socket, int silenceMs)
{
    if (socket->state() == Platform::StreamSocket::Connected)
        socket->disconnectLingering(size_t(lingerDropLimit), std::min(silenceMs, lingerTimeMs));
}

int HttpConnectionSteps::closingTimeMs(const Platform::StreamSocket* socket, int silenceMs)
{
    // With silenceMs 10000, a connection with unsent bytes gets 10000 ms, and 2000 ms once they
    // are out; with silenceMs 500 it is 500 both times.
    return socket->bytesToWrite() > 0 ? silenceMs : std::min(silenceMs, lingerTimeMs);
}
