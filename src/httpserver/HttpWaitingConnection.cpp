#include "httpserver/HttpWaitingConnection.h"

#include <exception>

#include "base/LogCategories.h"
#include "httpserver/HttpConnectionSteps.h"
#include "httpserver/HttpRequestHandler.h"
#include "platform/eventloop/StreamSocket.h"

HttpWaitingConnection::HttpWaitingConnection(Platform::StreamSocket* socket, HttpRequest* request,
                                             const QElapsedTimer& requestStart, const Timing& timing,
                                             const HttpRequest::Limits& limits, HttpRequestHandler* requestHandler,
                                             QObject* parent)
    : QObject(parent),
      socket(socket),
      request(request),
      requestStart(requestStart),
      timing(timing),
      limits(limits),
      requestHandler(requestHandler),
      pace(timing.bodyRate)
{
    socket->setParent(this);
    socket->setReadHandler([this] { proceed(); });
    connect(socket, &Platform::StreamSocket::disconnected, this, &HttpWaitingConnection::onEnded);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &HttpWaitingConnection::onTimer);
    helloDeadline.setRemainingTime(qMin(timing.silenceMs, timing.helloMs));
    silenceDeadline.setRemainingTime(timing.silenceMs);
}

HttpWaitingConnection::~HttpWaitingConnection()
{
    delete request;
}

void HttpWaitingConnection::onEnded()
{
    timer.stop();
    // The request handler that accepted a head hears that its body will not come.
    if (request && request->isHeadAccepted() && request->getStatus() != HttpRequest::Aborted) {
        request->setAborted();
        requestHandler->connectionLost(request);
    }
    emit ended();
}

bool HttpWaitingConnection::begin()
{
    // A request that is already here (as a client's usually is by the time its connection is
    // taken) is ready without a turn of the loop, and the descriptor is never watched here.
    beginning = true;
    socket->readNow();
    if (socket)
        proceed();
    beginning = false;
    if (isReady)
        return true;
    watch();
    return false;
}

void HttpWaitingConnection::watch()
{
    if (watching || !socket || socket->state() == Platform::StreamSocket::Unconnected)
        return;
    watching = true;
    socket->resume();
}

void HttpWaitingConnection::proceed()
{
    if (!socket || closing || isReady || socket->state() != Platform::StreamSocket::Connected)
        return;
    silenceDeadline.setRemainingTime(timing.silenceMs);
    if (!readHead())
        return;
    if (request->getStatus() == HttpRequest::ReadingBody) {
        if (!pace.keeps(socket->bytesReceived())) {
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): body too slow", static_cast<void*>(this));
            refuse(408);
            return;
        }
        // The body is read by the handler; it takes the request once the body is here, or
        // enough of a large one to show that the client sends it.
        if (socket->bytesAvailable() < qMin(request->announcedBodySize(), timing.handOverBodyBytes)) {
            rearm();
            return;
        }
    }
    isReady = true;
    timer.stop();
    if (!beginning)
        emit ready();
}

// Reads the head as far as it came and decides on it once complete; true when the request's head
// is accepted.
bool HttpWaitingConnection::readHead()
{
    if (!request) {
        if (socket->bytesAvailable() == 0) {
            rearm();
            return false;
        }
        request = new HttpRequest(limits);
        requestStart.start();
    }
    if (request->isHeadAccepted())
        return true;
    try {
        while (socket->bytesAvailable() > 0 && request->getStatus() < HttpRequest::ReadingBody)
            request->feed(socket);
    } catch (const std::exception& e) {
        qCritical("HttpWaitingConnection (%p): exception reading a head: %s", static_cast<void*>(this), e.what());
        request->setAborted();
    }
    if (request->getStatus() == HttpRequest::Aborted) {
        refuse(request->refusalStatus());
        return false;
    }
    if (request->getStatus() < HttpRequest::ReadingBody) {
        rearm();
        return false;
    }
    if (!HttpConnectionSteps::acceptHead(*request, socket, requestHandler, timing.silenceMs, this)) {
        closeAfterAnswer();
        return false;
    }
    // What the socket holds beyond the head is body already.
    pace.start(socket->bytesReceived() - socket->bytesAvailable(),
               request->getStatus() == HttpRequest::ReadingBody ? request->announcedBodySize() : 0);
    return true;
}

void HttpWaitingConnection::refuseBusy()
{
    isReady = false;
    // A request ready at once was never watched: its answer and the connection's end are.
    watch();
    refuse(503);
}

Platform::StreamSocket* HttpWaitingConnection::handOver(QThread* target, HttpRequest** handedRequest,
                                                        QElapsedTimer* handedStart)
{
    timer.stop();
    Platform::StreamSocket* handed = socket;
    socket = nullptr;
    handed->setReadHandler(nullptr);
    handed->disconnect(this);
    handed->setParent(nullptr);
    handed->handOver(target);
    *handedRequest = request;
    request = nullptr;
    *handedStart = requestStart;
    return handed;
}

bool HttpWaitingConnection::isConnected() const
{
    return socket && socket->state() == Platform::StreamSocket::Connected;
}

void HttpWaitingConnection::refuse(int status)
{
    if (!socket || socket->state() != Platform::StreamSocket::Connected)
        return;
    HttpConnectionSteps::writeRefusal(socket, status);
    closeAfterAnswer();
}

void HttpWaitingConnection::closeAfterAnswer()
{
    closing = true;
    delete request;
    request = nullptr;
    HttpConnectionSteps::closeAfterAnswer(socket, timing.silenceMs);
    if (socket && socket->state() != Platform::StreamSocket::Unconnected) {
        closingDeadline.setRemainingTime(HttpConnectionSteps::closingTimeMs(socket, timing.silenceMs));
        rearm();
    }
}

void HttpWaitingConnection::onTimer()
{
    if (!socket || socket->state() == Platform::StreamSocket::Unconnected || isReady)
        return;
    if (closing) {
        if (closingDeadline.hasExpired())
            socket->abort();
        else
            rearm();
        return;
    }
    if (!request) {
        if (socket->isTls() && !socket->isEncrypted() && helloDeadline.hasExpired()) {
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): no TLS handshake in time", static_cast<void*>(this));
            socket->abort();
            return;
        }
        if (silenceDeadline.hasExpired()) {
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): read timeout occured", static_cast<void*>(this));
            socket->disconnectFromHost();
            if (socket && socket->state() != Platform::StreamSocket::Unconnected)
                socket->abort();
            return;
        }
    } else if (!request->isHeadAccepted()) {
        if (silenceDeadline.hasExpired() || requestStart.elapsed() >= timing.headMs) {
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): head too slow", static_cast<void*>(this));
            refuse(408);
            return;
        }
    } else {
        if (!pace.keeps(socket->bytesReceived()) || requestStart.elapsed() >= timing.requestMs) {
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): body too slow", static_cast<void*>(this));
            refuse(408);
            return;
        }
        if (silenceDeadline.hasExpired()) {
            socket->abort();
            return;
        }
    }
    rearm();
}

// The timer is set for the nearest limit of the connection's state.
void HttpWaitingConnection::rearm()
{
    if (!socket || socket->state() == Platform::StreamSocket::Unconnected)
        return;
    qint64 next = silenceDeadline.remainingTime();
    if (closing) {
        next = closingDeadline.remainingTime();
    } else if (!request) {
        if (socket->isTls() && !socket->isEncrypted())
            next = qMin(next, helloDeadline.remainingTime());
    } else if (!request->isHeadAccepted()) {
        next = qMin(next, timing.headMs - requestStart.elapsed());
    } else {
        next = qMin(next, timing.requestMs - requestStart.elapsed());
        if (pace.active())
            next = qMin(next, pace.windowEnd().remainingTime());
    }
    timer.start(int(qBound<qint64>(0, next, timing.requestMs)));
}
