#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "httpserver/HttpRequest.h"

class QSettings;
class HttpRequestHandler;
namespace Platform {
class StreamSocket;
}  // namespace Platform

// Serves one client connection at a time on a thread of its own. The listener hands it a
// connection whose request is whole and accepted (see HttpWaitingConnection): the handler passes
// the request with a fresh response to the request handler, and serves the connection's next
// requests (one after the other on a kept-alive connection) until it ends; then it is free again.
// A next request whose body is not already here whole (in what the connection has read, and no
// larger than the body kept in memory) goes back to the listener with its connection, which takes
// the body in: a handler never waits for a body.
//
// A connection ends after an answer that closes it: a refused head, a broken or oversized
// request (400/413/501), a request or response that says "Connection: close". Nothing more is
// served from it then, also not bytes the client has already sent behind that request. The
// client may still be sending the request it was answered: once the answer is out, what it
// sends is read and dropped until it closes its end too, for at most 2 s (less when
// "readTimeout" is shorter) and 64 MiB, so that it reads the answer and not a reset connection.
//
// No client can hold a handler for ever: the connection is closed when it stays silent for
// "readTimeout" ms (INI group "listener", default 10000) while idle between requests, and when
// the client takes no response data for that long; a request's head must be complete within
// "headTimeout" ms (default 30000) of its first byte, else it is answered "408", and so is a
// head that stops for "readTimeout" ms.
//
// A kept-alive connection holds its handler between requests (and while the next head
// arrives) only while nobody else needs it: when every handler is busy, the pool claims the
// one that has idled longest (claimIdle()) for a new request, and the idle connection goes
// back to the listener, where it waits like a new one (with the head it has begun).
//
// A HEAD request is answered with the head of the answer alone; the connection of an HTTP/1.0
// request without "Connection: keep-alive" ends with its answer. While a request with a body of
// 8 MiB or more is served, freed memory goes back to the system (Platform::Memory's large
// work), so that the process shrinks again once its answer is out.
class HttpConnectionHandler : public QThread {
    Q_OBJECT
public:
    // Takes a connection that waits (its socket handed over to the caller's thread, with the
    // request it has begun or null, and the time of that request's first byte) back to the
    // listener; called on the handler's thread.
    using GiveBack = std::function<void(Platform::StreamSocket*, HttpRequest*, const QElapsedTimer&)>;
    // Told on the handler's thread whenever the handler can take a request: it is free, or its
    // kept-alive connection idles (and may be claimed).
    using Available = std::function<void()>;

    HttpConnectionHandler(QSettings* settings, HttpRequestHandler* requestHandler, GiveBack giveBack,
                          Available available = nullptr);
    ~HttpConnectionHandler() override;

    bool isBusy() const { return busy; }
    void flagBusy() { busy = true; }
    // How long the kept-alive connection has idled between requests, in ms; -1 when it is
    // not idle (no connection, a request under way, or already claimed).
    qint64 idleMs() const;
    // Promises the handler to a new request when its connection still idles: the next
    // handleConnection() gives the idle one back to the listener. False when a request's head
    // has come meanwhile.
    bool claimIdle();

    // Serves a connection that the listener hands over (on this handler's thread; queue it):
    // socket was handed to this thread, request is complete with its head accepted (owned from
    // now on), and its first byte came at requestStart.
    void handleConnection(Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& requestStart);

private slots:
    void readTimeout();
    void read();
    void disconnected();
    void onConnectionError(QAbstractSocket::SocketError socketError);
    void onSslErrors(const QList<QSslError>& errors);

protected:
    void run() override;

private:
    void takeSocket(Platform::StreamSocket* handed);
    // The connection (with the request it has begun) leaves this handler: back to the listener
    // when it is still up, else it is closed.
    void releaseConnection();
    bool acceptHead();
    // The body of the request whose head is complete is here whole, and small enough to be
    // read here.
    bool bodyAtHand() const;
    // The connection goes back to the listener (after the socket's reading returned), with the
    // request whose body is still to come; the handler is free.
    void handBackSoon();
    void tellAvailable();
    // The timer fires within ms from now.
    void timerWithin(qint64 ms);
    void serve();
    void refuse(int status);
    void closeAfterAnswer();
    void finishConnection();
    void watchClosing();
    // Closes the connection after "readTimeout" ms of silence from now on.
    void watchSilence();
    void stopWatching();
    void startRequestClock(bool headComplete);
    bool requestTimedOut() const;
    void answerRequestTimeout();
    qint64 nextDeadlineMs() const;
    // The connection idles between requests from now on (the pool may claim it).
    void markIdle();
    // The connection no longer idles; false when it was claimed for a new connection.
    bool leaveIdle();
    void beginLargeBody();
    void endLargeBody();

    HttpRequestHandler* requestHandler;
    GiveBack giveBack;
    Available available;
    HttpRequest::Limits limits;
    int timeout;
    int headTimeout;
    int requestTimeout;
    QElapsedTimer requestStart;
    QDeadlineTimer requestDeadline{QDeadlineTimer::Forever};
    Platform::StreamSocket* socket = nullptr;
    QTimer readTimer;
    QDeadlineTimer silenceDeadline;
    bool watching = false;
    HttpRequest* currentRequest = nullptr;
    std::atomic<bool> busy{false};
    // Since when the connection idles (ms of idleClock); 0: not idle; claimedMark: promised
    // to a new connection, which handleConnection() brings.
    static constexpr qint64 claimedMark = -1;
    std::atomic<qint64> idleSince{0};
    // The current request announced a large body (Platform::Memory's large work runs).
    bool largeBody = false;
    bool reading = false;         // inside read(), the request is in use
    bool connectionEnded = true;  // the socket has disconnected since handleConnection
    bool closing = false;         // the last answer is out; the connection is being closed
    bool headAccepted = false;    // the request handler has accepted the current request's head
    bool handingBack = false;     // the connection goes back to the listener at the next turn
};
