#include "httpserver/HttpConnectionHandler.h"

#include <QMetaEnum>
#include <QSettings>
#include <chrono>
#include <exception>
#include <memory>

#include "base/LogCategories.h"
#include "base/LogFormat.h"
#include "httpserver/HttpConnectionSteps.h"
#include "httpserver/HttpRequestHandler.h"
#include "httpserver/HttpResponse.h"
#include "platform/eventloop/PollEventDispatcher.h"
#include "platform/eventloop/StreamSocket.h"
#include "platform/memory/Allocator.h"

namespace {

// A request body from this size on is large: its memory is given back after its answer.
constexpr qint64 largeBodyBytes = 8 * 1024 * 1024;

// The socket's failures under the names the connection log has always used.
QAbstractSocket::SocketError socketErrorOf(Platform::StreamSocket::Error error)
{
    switch (error) {
        case Platform::StreamSocket::PeerClosed:
            return QAbstractSocket::RemoteHostClosedError;
        case Platform::StreamSocket::HandshakeFailed:
            return QAbstractSocket::SslHandshakeFailedError;
        case Platform::StreamSocket::TlsFailed:
            return QAbstractSocket::SslInternalError;
        case Platform::StreamSocket::SystemError:
            return QAbstractSocket::NetworkError;
        case Platform::StreamSocket::NoError:
            break;
    }
    return QAbstractSocket::UnknownSocketError;
}

const QByteArray& connectionName()
{
    static const QByteArray name = QByteArrayLiteral("Connection");
    return name;
}

// A monotonic clock in ms for the idle times that the pool compares across threads; never 0.
qint64 idleClockMs()
{
    using namespace std::chrono;
    return qMax<qint64>(1, duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const QByteArray& headMethod()
{
    static const QByteArray name = QByteArrayLiteral("HEAD");
    return name;
}

}  // namespace

HttpConnectionHandler::HttpConnectionHandler(QSettings* settings, HttpRequestHandler* requestHandler, GiveBack giveBack,
                                             Available available)
    : QThread(nullptr),
      requestHandler(requestHandler),
      giveBack(std::move(giveBack)),
      available(std::move(available)),
      limits(HttpRequest::Limits::fromSettings(settings)),
      timeout(settings ? settings->value("readTimeout", 10000).toInt() : 10000),
      headTimeout(settings ? settings->value("headTimeout", 30000).toInt() : 30000),
      requestTimeout(settings ? settings->value("requestTimeout", 120000).toInt() : 120000)
{
    // The settings object belongs to the listener's thread: what this handler needs is
    // read here, once, instead of from its own thread later.
    // A socket switches its write notifier on and off around every answer; with this
    // dispatcher that costs no system call (with GLib's it wakes the thread twice).
    setEventDispatcher(new Platform::PollEventDispatcher());
    moveToThread(this);
    readTimer.moveToThread(this);
    readTimer.setSingleShot(true);
    connect(&readTimer, &QTimer::timeout, this, &HttpConnectionHandler::readTimeout);
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): constructed", static_cast<void*>(this));
    start();
}

HttpConnectionHandler::~HttpConnectionHandler()
{
    // The thread has ended (the pool waits for it); its objects are released here.
    delete socket;
    socket = nullptr;
    delete currentRequest;
    currentRequest = nullptr;
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): destroyed", static_cast<void*>(this));
}

void HttpConnectionHandler::run()
{
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): thread started", static_cast<void*>(this));
    try {
        exec();
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): an uncatched exception occured in the thread", static_cast<void*>(this));
    }
    // Timer and socket belong to this thread; stop them before it ends.
    stopWatching();
    readTimer.stop();
    if (socket) {
        socket->abort();
        delete socket;
        socket = nullptr;
    }
    delete currentRequest;
    currentRequest = nullptr;
    endLargeBody();
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): thread stopped", static_cast<void*>(this));
}

// The socket reads and sends on the descriptor itself (with TLS through OpenSSL): a request
// costs one read and one send.
void HttpConnectionHandler::takeSocket(Platform::StreamSocket* handed)
{
    socket = handed;
    socket->resume();
    // The socket's only reader: told directly, without a signal for every request.
    socket->setReadHandler([this] { read(); });
    connect(socket, &Platform::StreamSocket::disconnected, this, &HttpConnectionHandler::disconnected);
    connect(socket, &Platform::StreamSocket::errorOccurred, this,
            [this](Platform::StreamSocket::Error error) { onConnectionError(socketErrorOf(error)); });
}

void HttpConnectionHandler::releaseConnection()
{
    stopWatching();
    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    endLargeBody();
    socket->disconnect(this);
    socket->setReadHandler(nullptr);
    if (giveBack && !isInterruptionRequested() && !closing && !connectionEnded &&
        socket->state() == Platform::StreamSocket::Connected) {
        // The request it has begun goes along: its head is decided there, as a new one's is.
        giveBack(socket, currentRequest, requestStart);
    } else {
        socket->abort();
        socket->deleteLater();
        delete currentRequest;
    }
    socket = nullptr;
    currentRequest = nullptr;
}

void HttpConnectionHandler::handleConnection(Platform::StreamSocket* handed, HttpRequest* request,
                                             const QElapsedTimer& start)
{
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): handle new connection", static_cast<void*>(this));
    busy = true;
    // A claim for this request is fulfilled here: the idle connection waits in the listener again.
    idleSince.store(0);
    if (socket)
        releaseConnection();
    delete currentRequest;
    currentRequest = nullptr;
    endLargeBody();
    takeSocket(handed);
    connectionEnded = socket->state() != Platform::StreamSocket::Connected;
    closing = false;
    if (connectionEnded) {
        delete request;
        finishConnection();
        return;
    }
    currentRequest = request;
    headAccepted = true;
    requestStart = start;
    // The request is whole: nothing of it is awaited.
    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    beginLargeBody();
    watchSilence();
    read();
}

// A body announced this large is large work for the allocator (see Platform::Memory): the
// memory it and its handling take goes back to the system when its request goes.
void HttpConnectionHandler::beginLargeBody()
{
    if (largeBody || !currentRequest || currentRequest->announcedBodySize() < largeBodyBytes)
        return;
    largeBody = true;
    Platform::Memory::beginLargeWork();
}

void HttpConnectionHandler::endLargeBody()
{
    if (!largeBody)
        return;
    largeBody = false;
    Platform::Memory::endLargeWork();
}

qint64 HttpConnectionHandler::idleMs() const
{
    const qint64 since = idleSince.load();
    return since > 0 ? idleClockMs() - since : -1;
}

bool HttpConnectionHandler::claimIdle()
{
    qint64 since = idleSince.load();
    while (since > 0) {
        if (idleSince.compare_exchange_weak(since, claimedMark))
            return true;
    }
    return false;
}

void HttpConnectionHandler::markIdle()
{
    idleSince.store(idleClockMs());
}

bool HttpConnectionHandler::leaveIdle()
{
    qint64 since = idleSince.load();
    while (since > 0) {
        if (idleSince.compare_exchange_weak(since, 0))
            return true;
    }
    return since != claimedMark;
}

// The timer runs while the connection is watched; activity only moves the deadline, so
// that a busy connection does not restart the timer for every request.
void HttpConnectionHandler::watchSilence()
{
    silenceDeadline.setRemainingTime(timeout);
    watching = true;
    if (!readTimer.isActive())
        readTimer.start(timeout);
}

void HttpConnectionHandler::stopWatching()
{
    watching = false;
}

void HttpConnectionHandler::readTimeout()
{
    if (!watching || reading)
        return;
    if (requestTimedOut()) {
        answerRequestTimeout();
        return;
    }
    // Only silence that has lasted its time ends the connection; a timer that fired a moment
    // early (a deadline less than a millisecond away) just fires again.
    if (!silenceDeadline.hasExpired()) {
        readTimer.start(int(qMax<qint64>(1, nextDeadlineMs())));
        return;
    }
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): read timeout occured", static_cast<void*>(this));
    // A connection claimed for a new request goes back to the listener with the handover.
    if (!leaveIdle()) {
        stopWatching();
        return;
    }
    // A head that stopped is answered; an idle connection, or a body that stopped, just ends.
    if (currentRequest && !closing && !connectionEnded && currentRequest->getStatus() < HttpRequest::ReadingBody) {
        answerRequestTimeout();
        return;
    }
    stopWatching();
    if (!socket || connectionEnded)
        return;
    // Data the client has not taken after all this time is given up.
    if (socket->bytesToWrite() > 0 || socket->state() == Platform::StreamSocket::Closing)
        socket->abort();
    else
        socket->disconnectFromHost();
    if (socket->state() != Platform::StreamSocket::Unconnected)
        socket->abort();
}

// The time to the nearer of the two deadlines: silence, and the request's own time.
qint64 HttpConnectionHandler::nextDeadlineMs() const
{
    qint64 next = silenceDeadline.remainingTime();
    if (!requestDeadline.isForever())
        next = qMin(next, requestDeadline.remainingTime());
    return next;
}

bool HttpConnectionHandler::bodyAtHand() const
{
    const qint64 size = currentRequest->announcedBodySize();
    return size <= limits.bodyInMemory && size <= socket->bytesAvailable();
}

void HttpConnectionHandler::timerWithin(qint64 ms)
{
    const qint64 left = qMax<qint64>(ms, 0);
    if (!readTimer.isActive() || readTimer.remainingTime() > left)
        readTimer.start(int(left));
}

bool HttpConnectionHandler::requestTimedOut() const
{
    return currentRequest && !closing && !connectionEnded && !requestDeadline.isForever() &&
           requestDeadline.hasExpired();
}

// The request began (its first byte came) at `since`: the head must be complete within
// "headTimeout" ms of it, the whole request within "requestTimeout" ms. A client that sends
// a byte now and then never stays silent long enough for the silence limit; this one ends
// such a request all the same.
void HttpConnectionHandler::startRequestClock(bool headComplete)
{
    if (!headComplete)
        requestStart.start();
    const int limit = headComplete ? requestTimeout : headTimeout;
    const qint64 left = limit - requestStart.elapsed();
    requestDeadline.setRemainingTime(qMax<qint64>(left, 0));
    // The timer is set for the silence limit; it only needs moving when this comes sooner.
    if (left < timeout && readTimer.isActive())
        timerWithin(left);
}

void HttpConnectionHandler::answerRequestTimeout()
{
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): request took too long", static_cast<void*>(this));
    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    refuse(408);
    // Outside read(): the wait for the client to take the answer is bounded from here.
    if (!reading)
        watchClosing();
}

void HttpConnectionHandler::refuse(int status)
{
    stopWatching();
    HttpConnectionSteps::writeRefusal(socket, status);
    closeAfterAnswer();
}

// The answer is written; the connection ends once it is out. Bytes the client sent behind
// the request are never served: after an aborted request they are not a request of their own.
// They are taken and dropped for a while all the same, so that the client, which may still be
// sending the request, reads the answer and not a reset connection.
void HttpConnectionHandler::closeAfterAnswer()
{
    closing = true;
    stopWatching();
    delete currentRequest;
    currentRequest = nullptr;
    endLargeBody();
    if (!connectionEnded)
        HttpConnectionSteps::closeAfterAnswer(socket, timeout);
}

void HttpConnectionHandler::read()
{
    if (reading || handingBack || !socket || connectionEnded || closing)
        return;  // a nested event loop of a request handler: the outer call goes on afterwards
    reading = true;
    bool bodyToCome = false;
    // A handler asked to stop serves no further request of the connection. A request handed
    // over complete is served without a byte more.
    while (busy && !closing && !connectionEnded && !isInterruptionRequested() &&
           (socket->bytesAvailable() > 0 ||
            (currentRequest && currentRequest->getStatus() == HttpRequest::Complete && headAccepted))) {
        if (!currentRequest) {
            currentRequest = new HttpRequest(limits);
            headAccepted = false;
            startRequestClock(false);
        }
        // A head that still comes may come for as long as silence is allowed, byte by byte.
        if (!headAccepted)
            watchSilence();
        try {
            for (;;) {
                const int status = currentRequest->getStatus();
                if (closing || connectionEnded || status == HttpRequest::Aborted)
                    break;
                if (!headAccepted && (status == HttpRequest::ReadingBody || status == HttpRequest::Complete)) {
                    // The head is complete: the connection no longer idles, unless it was
                    // claimed for a new request meanwhile; then it goes back to the listener,
                    // which decides on the head. So it does when the body is still to come.
                    if (!leaveIdle())
                        break;
                    if (status == HttpRequest::ReadingBody && !bodyAtHand()) {
                        bodyToCome = true;
                        break;
                    }
                    if (!acceptHead())
                        break;
                    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
                    beginLargeBody();
                    continue;
                }
                if (status == HttpRequest::Complete || socket->bytesAvailable() == 0)
                    break;
                currentRequest->feed(socket);
                if (requestTimedOut())
                    break;
            }
        } catch (const std::exception& e) {
            stopWatching();
            qCritical("HttpConnectionHandler (%p): oops, exception reading data : %s.", static_cast<void*>(this),
                      e.what()[0] ? e.what() : "Unknown exception");
            if (currentRequest)
                currentRequest->setAborted();
        } catch (...) {
            stopWatching();
            qCritical("HttpConnectionHandler (%p): oops, we did not expect this.", static_cast<void*>(this));
            if (currentRequest)
                currentRequest->setAborted();
        }
        if (connectionEnded || closing || bodyToCome)
            break;
        if (currentRequest->getStatus() == HttpRequest::Aborted) {
            refuse(currentRequest->refusalStatus());
            break;
        }
        if (currentRequest->getStatus() != HttpRequest::Complete && requestTimedOut()) {
            answerRequestTimeout();
            break;
        }
        // An incomplete head, or a head claimed for a new request, waits.
        if (currentRequest->getStatus() != HttpRequest::Complete || !headAccepted)
            break;
        serve();
    }
    reading = false;
    if (bodyToCome && !connectionEnded && !closing)
        handBackSoon();
    else if (connectionEnded)
        finishConnection();
    else
        watchClosing();
}

void HttpConnectionHandler::handBackSoon()
{
    handingBack = true;
    stopWatching();
    // The socket is still inside its own reading (this runs from its read handler): it moves
    // to the listener's thread once that has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            handingBack = false;
            if (!socket || connectionEnded || closing) {
                if (connectionEnded)
                    finishConnection();
                return;
            }
            qCDebug(lcHttpServer, "HttpConnectionHandler (%p): the body is still to come; the listener takes it in",
                    static_cast<void*>(this));
            releaseConnection();
            busy = false;
            tellAvailable();
        },
        Qt::QueuedConnection);
}

void HttpConnectionHandler::tellAvailable()
{
    if (available && !isInterruptionRequested())
        available();
}

bool HttpConnectionHandler::acceptHead()
{
    headAccepted = true;
    if (HttpConnectionSteps::acceptHead(*currentRequest, socket, requestHandler, timeout, this))
        return true;
    closeAfterAnswer();
    return false;
}

void HttpConnectionHandler::serve()
{
    // The memory of a large body goes back once its request is gone (declared first, so that
    // it runs last).
    struct LargeBodyEnd {
        HttpConnectionHandler* handler;
        ~LargeBodyEnd() { handler->endLargeBody(); }
    } largeBodyEnd{this};
    stopWatching();
    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): received request", static_cast<void*>(this));
    bool responseCloses = false;
    bool closeRequested = false;
    std::unique_ptr<HttpRequest> served;
    {
        HttpResponse response(socket);
        response.setWriteTimeout(timeout);
        response.setHeadOnly(currentRequest->getMethod() == headMethod());
        try {
            requestHandler->service(*currentRequest, response);
        } catch (...) {
            stopWatching();
            qCritical("HttpConnectionHandler (%p): An uncatched exception occured in the request handler",
                      static_cast<void*>(this));
        }
        if (!response.lastPartSent() && !connectionEnded)
            response.write(QByteArray(), true);
        responseCloses = HttpRequest::listsToken({response.headerMap().value(connectionName())}, "close");
        closeRequested = currentRequest->closesConnection();
        if (!connectionEnded && !closeRequested && !responseCloses &&
            socket->state() == Platform::StreamSocket::Connected) {
            // The connection goes on: the answer is sent now, before the tidying up, which
            // the client need not wait for. The request leaves the handler first, so a send
            // that fails does not report it lost.
            served.reset(currentRequest);
            currentRequest = nullptr;
            socket->flush();
        }
    }
    if (connectionEnded) {
        delete currentRequest;
        currentRequest = nullptr;
        return;
    }
    // A request or response that ends the connection, or a response that closed it
    // itself: whatever else the client sent is not served.
    if (closeRequested || responseCloses || socket->state() != Platform::StreamSocket::Connected) {
        closeAfterAnswer();
        return;
    }
    watchSilence();  // a kept-alive connection may stay idle only that long
    // Only a connection whose answer is out may give way: ending it would cut the answer.
    if (socket->bytesToWrite() == 0) {
        markIdle();
        tellAvailable();
    }
}

// A connection that is closing still waits for the client to take the last bytes; that
// wait is bounded like any other. Once they are out, the client that keeps the connection
// open gets the linger time only.
void HttpConnectionHandler::watchClosing()
{
    if (!socket || socket->state() != Platform::StreamSocket::Closing || watching)
        return;
    watchSilence();
    const int linger = qMin(timeout, HttpConnectionSteps::lingerTimeMs);
    if (socket->bytesToWrite() == 0 && linger < timeout) {
        silenceDeadline.setRemainingTime(linger);
        if (readTimer.remainingTime() > linger)
            readTimer.start(linger);
    }
}

void HttpConnectionHandler::disconnected()
{
    qCDebug(lcHttpServer, "HttpConnectionHandler (%p): disconnected", static_cast<void*>(this));
    connectionEnded = true;
    stopWatching();
    if (currentRequest && currentRequest->getStatus() != HttpRequest::Aborted) {
        currentRequest->setAborted();
        requestHandler->connectionLost(currentRequest);
    }
    // While a request is being read or served, read() finishes the connection afterwards, and
    // so does a hand-back that is due.
    if (!reading && !handingBack)
        finishConnection();
}

void HttpConnectionHandler::finishConnection()
{
    stopWatching();
    requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    delete currentRequest;
    currentRequest = nullptr;
    endLargeBody();
    // Free before the client sees its connection end, so that the connection it opens next
    // finds this handler free (a new one reaches this thread only after this returns). A
    // handler claimed for a new connection stays busy for it.
    const bool freed = leaveIdle();
    if (freed)
        busy = false;
    if (socket)
        socket->close();
    if (freed)
        tellAvailable();
}

void HttpConnectionHandler::onConnectionError(QAbstractSocket::SocketError socketError)
{
    // A client closing its connection is how connections usually end.
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        qCDebug(lcHttpServer, "HttpConnectionHandler (%p): RemoteHostClosedError", static_cast<void*>(this));
        return;
    }
    const int value = int(socketError);
    if ((value >= 0 && value <= 22) || value == -1) {
        const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(value);
        if (name)
            qCritical("%s", name);
    }
}

void HttpConnectionHandler::onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qWarning("SSL notice:%s", qPrintable(error.errorString()));
}
