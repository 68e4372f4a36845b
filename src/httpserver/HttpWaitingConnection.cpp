#include "httpserver/HttpWaitingConnection.h"

#include <QThreadPool>
#include <exception>

#include "base/LogCategories.h"
#include "httpserver/HttpConnectionSteps.h"
#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequestHandler.h"
#include "platform/eventloop/StreamSocket.h"

namespace {

// A request that ends here is deleted here, unless a body watcher saw its body: what the watcher
// began with it (a picture's decoder at work) may take a while to wind down, which a thread of
// the pool waits for instead of the listener's.
void letGo(HttpRequest* request)
{
    if (request && request->getBodyWatcher() != nullptr)
        QThreadPool::globalInstance()->start([request] { delete request; });
    else
        delete request;
}

}  // namespace

HttpWaitingConnection::HttpWaitingConnection(Platform::StreamSocket* socket, HttpRequest* request,
                                             const QElapsedTimer& requestStart, const Timing& timing,
                                             const HttpRequest::Limits& limits, HttpRequestHandler* requestHandler,
                                             HttpListener* listener)
    : QObject(listener),
      socket(socket),
      request(request),
      requestStart(requestStart),
      limits(limits),
      requestHandler(requestHandler),
      listener(listener),
      silenceMs(timing.silenceMs),
      deadlines(timing, HttpListener::clockMs(), socket->isTls() && !socket->isEncrypted()),
      seenReceived(socket->bytesReceived())
{
    socket->setParent(this);
    socket->setReadHandler([this] { proceed(); });
    connect(socket, &Platform::StreamSocket::disconnected, this, &HttpWaitingConnection::onEnded);
    if (request && requestStart.isValid())
        deadlines.headBegan(HttpListener::clockMs() - requestStart.elapsed());
}

HttpWaitingConnection::~HttpWaitingConnection()
{
    listener->forget(this);
    letGo(request);
}

qint64 HttpWaitingConnection::received() const
{
    return socket ? socket->bytesReceived() : seenReceived;
}

void HttpWaitingConnection::onEnded()
{
    listener->forget(this);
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
    // taken) is ready without a turn of the loop, and the descriptor is never watched here. A
    // TLS handshake is not begun here: it costs far more than taking the connection, and a burst
    // of new connections would hold back the handshakes under way, each of which the loop then
    // serves in turn with the rest.
    beginning = true;
    if (!socket->isTls() || socket->isEncrypted()) {
        socket->readNow();
        if (socket)
            proceed();
    }
    beginning = false;
    if (requestReady)
        return true;
    watch();
    // Its limits run from now on, whatever it has brought.
    changed(false);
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
    if (!socket || closing || requestReady || socket->state() != Platform::StreamSocket::Connected)
        return;
    const qint64 now = HttpListener::clockMs();
    const bool brought = socket->bytesReceived() > seenReceived;
    seenReceived = socket->bytesReceived();
    if (brought)
        deadlines.bytesCame(now);
    if (socket->isEncrypted())
        deadlines.helloDone();
    if (!readHead()) {
        changed(brought);
        return;
    }
    if (request->getStatus() == HttpRequest::ReadingBody)
        readBody();
    if (!request || closing) {
        changed(brought);
        return;
    }
    if (request->getStatus() == HttpRequest::Complete) {
        becomeReady();
        return;
    }
    changed(brought);
}

// Reads the head as far as it came and decides on it once complete; true when the request's head
// is accepted (and the connection goes on).
bool HttpWaitingConnection::readHead()
{
    if (!request) {
        if (socket->bytesAvailable() == 0)
            return false;
        request = new HttpRequest(limits);
        requestStart.start();
        deadlines.headBegan(HttpListener::clockMs());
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
    if (request->getStatus() < HttpRequest::ReadingBody)
        return false;
    if (!HttpConnectionSteps::acceptHead(*request, socket, requestHandler, silenceMs, this)) {
        closeAfterAnswer();
        return false;
    }
    // What the socket holds beyond the head is body already.
    const qint64 bodyStart = socket->bytesReceived() - socket->bytesAvailable();
    deadlines.bodyBegan(HttpListener::clockMs(), bodyStart,
                        request->getStatus() == HttpRequest::ReadingBody ? request->announcedBodySize() : 0);
    return true;
}

void HttpWaitingConnection::readBody()
{
    try {
        while (socket && socket->bytesAvailable() > 0 && request->getStatus() == HttpRequest::ReadingBody)
            request->feed(socket);
    } catch (const std::exception& e) {
        qCritical("HttpWaitingConnection (%p): exception reading a body: %s", static_cast<void*>(this), e.what());
        request->setAborted();
    }
    if (request->getStatus() == HttpRequest::Aborted)
        refuse(request->refusalStatus());
}

void HttpWaitingConnection::becomeReady()
{
    requestReady = true;
    // Waiting for a handler is not waiting for the client: no limit of the connection's runs.
    listener->forget(this);
    if (!beginning)
        emit ready();
}

void HttpWaitingConnection::changed(bool brought)
{
    if (socket && socket->state() != Platform::StreamSocket::Unconnected && !requestReady)
        listener->waitingChanged(this, brought);
}

void HttpWaitingConnection::refuseBusy()
{
    requestReady = false;
    // A request ready at once was never watched: its answer and the connection's end are.
    watch();
    refuse(503);
}

Platform::StreamSocket* HttpWaitingConnection::handOver(QThread* target, HttpRequest** handedRequest,
                                                        QElapsedTimer* handedStart)
{
    listener->forget(this);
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
    letGo(request);
    request = nullptr;
    HttpConnectionSteps::closeAfterAnswer(socket, silenceMs);
    if (socket && socket->state() != Platform::StreamSocket::Unconnected) {
        deadlines.closingBegan(HttpListener::clockMs(), HttpConnectionSteps::closingTimeMs(socket, silenceMs));
        changed(false);
    }
}

void HttpWaitingConnection::closeNow(const char* reason)
{
    qCDebug(lcHttpServer, "HttpWaitingConnection (%p): closed %s, quiet for %lld ms", static_cast<void*>(this), reason,
            HttpListener::clockMs() - deadlines.quietSince());
    listener->forget(this);
    if (socket && socket->state() != Platform::StreamSocket::Unconnected)
        socket->abort();
}

qint64 HttpWaitingConnection::nextCheck() const
{
    return deadlines.nextCheck(received());
}

void HttpWaitingConnection::check(qint64 nowMs)
{
    if (!socket || socket->state() == Platform::StreamSocket::Unconnected || requestReady)
        return;
    if (socket->isEncrypted())
        deadlines.helloDone();
    WaitingDeadlines::Verdict verdict = deadlines.judge(nowMs, received());
    if (verdict != WaitingDeadlines::Verdict::Wait && !closing) {
        // The loop may serve its timers before it tells of bytes that came a moment ago: what
        // the connection holds is taken before it is ended for not sending it.
        socket->readNow();
        if (!socket || socket->state() != Platform::StreamSocket::Connected || requestReady || closing)
            return;
        if (socket->isEncrypted())
            deadlines.helloDone();
        verdict = deadlines.judge(nowMs, received());
    }
    switch (verdict) {
        case WaitingDeadlines::Verdict::Wait:
            changed(false);
            return;
        case WaitingDeadlines::Verdict::NoHello:
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): no TLS handshake in time", static_cast<void*>(this));
            socket->abort();
            return;
        case WaitingDeadlines::Verdict::Silent:
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): read timeout occured", static_cast<void*>(this));
            socket->disconnectFromHost();
            if (socket && socket->state() != Platform::StreamSocket::Unconnected)
                socket->abort();
            return;
        case WaitingDeadlines::Verdict::HeadTooSlow:
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): head too slow", static_cast<void*>(this));
            refuse(408);
            return;
        case WaitingDeadlines::Verdict::RequestTooLong:
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): request took too long", static_cast<void*>(this));
            refuse(408);
            return;
        case WaitingDeadlines::Verdict::BodyTooSlow:
            qCDebug(lcHttpServer, "HttpWaitingConnection (%p): body too slow", static_cast<void*>(this));
            refuse(408);
            return;
        case WaitingDeadlines::Verdict::ClosingOver:
            socket->abort();
            return;
    }
}
