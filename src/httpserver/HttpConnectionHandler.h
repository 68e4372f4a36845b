#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

#include "httpserver/HttpRequest.h"

class QSettings;
class QSslConfiguration;
class HttpRequestHandler;
namespace Platform {
class StreamSocket;
class TlsServerContext;
}  // namespace Platform

// The native socket handle that travels from the listener to a connection handler.
typedef int tSocketDescriptor;

// Serves one client connection at a time on a thread of its own: reads requests (one
// after the other on a kept-alive connection), passes each with a fresh response to the
// request handler, answers broken or oversized requests itself, and becomes free again
// when the connection ends.
//
// A connection ends after an answer that closes it: a refused head, a broken or oversized
// request (413/501), a request or response that says "Connection: close". Nothing more is
// served from it then, also not bytes the client has already sent behind that request. The
// client may still be sending the request it was answered: once the answer is out, what it
// sends is read and dropped until it closes its end too, for at most 2 s (less when
// "readTimeout" is shorter) and 64 MiB, so that it reads the answer and not a reset connection.
//
// No client can hold a handler for ever: the connection is closed when it stays silent
// for "readTimeout" ms (INI group "listener", default 10000) while idle between requests,
// when a request head does not arrive within that time, when a body stops for that long,
// and when the client takes no response data for that long. However busy the client keeps
// it, a request's head must be complete within "headTimeout" ms (default 30000) of its first
// byte and the whole request within "requestTimeout" ms (default 120000); otherwise it is
// answered "408" and the connection closed.
//
// A header value with a NUL or another control byte is answered "400" before the request
// handler sees the head.
//
// A kept-alive connection that idles between requests holds its handler only while nobody
// else needs it: when every handler is busy, the pool takes the one that has idled longest
// (claimIdle()) for the new connection, and the idle one is closed, as HTTP lets a server
// close an idle connection at any time (its client opens a new one for its next request).
// On HTTPS the client's TLS handshake must be done within helloTimeoutMs (or "readTimeout"
// when shorter) of the connection, so that connections that never speak TLS cannot hold
// the handlers for long.
//
// A HEAD request is answered with the head of the answer alone; a request that says
// "Expect: 100-continue" is told "100 Continue" once its head is accepted, before its body
// is read (a refused head gets its refusal instead); the connection of an HTTP/1.0 request
// without "Connection: keep-alive" ends with its answer. While a request with a body of
// 8 MiB or more is read and served, freed memory goes back to the system (Platform::Memory's
// large work), so that the process shrinks again once its answer is out.
class HttpConnectionHandler : public QThread {
    Q_OBJECT
public:
    static constexpr int helloTimeoutMs = 3000;

    HttpConnectionHandler(QSettings* settings, HttpRequestHandler* requestHandler, QSslConfiguration* sslConfiguration);
    ~HttpConnectionHandler() override;

    bool isBusy() const { return busy; }
    void flagBusy() { busy = true; }
    // How long the kept-alive connection has idled between requests, in ms; -1 when it is
    // not idle (no connection, a request under way, or already claimed).
    qint64 idleMs() const;
    // Promises the handler to a new connection when its connection still idles: the next
    // handleConnection() closes the idle one. False when a request has begun meanwhile.
    bool claimIdle();

public slots:
    void handleConnection(tSocketDescriptor socketDescriptor);

private slots:
    void readTimeout();
    void read();
    void disconnected();
    void onConnectionError(QAbstractSocket::SocketError socketError);
    void onSslErrors(const QList<QSslError>& errors);

protected:
    void run() override;

private:
    Platform::StreamSocket* createSocket();
    bool acceptHead();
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
    QSslConfiguration* sslConfiguration;
    // The TLS configuration as the sockets use it; null for plain HTTP.
    std::unique_ptr<Platform::TlsServerContext> tlsContext;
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
    // TLS: the handshake is to be done by helloDeadline.
    bool awaitingHello = false;
    QDeadlineTimer helloDeadline;
    bool reading = false;         // inside read(), the request is in use
    bool connectionEnded = true;  // the socket has disconnected since handleConnection
    bool closing = false;         // the last answer is out; the connection is being closed
    bool headAccepted = false;    // the request handler has accepted the current request's head
};
