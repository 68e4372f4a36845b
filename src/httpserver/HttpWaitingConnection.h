#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "httpserver/HttpRequest.h"
#include "httpserver/WaitingDeadlines.h"

class QThread;
class HttpListener;
class HttpRequestHandler;
namespace Platform {
class StreamSocket;
}

// A connection that waits on the listener's thread until it brings a whole request, so that
// connections that only wait (silent, slow, busy with their TLS handshake, or sending a body)
// hold no connection handler, and handlers serve requests in work.
//
// Here the TLS handshake is done, the request head is read and decided on (a refused head is
// answered and the connection closed), and the body is taken in whole: in memory, or in a
// private file when large (HttpRequest), with a body watcher the request handler set told of it
// as it grows. The request is ready() once it is complete. The time limits are
// WaitingDeadlines', judged on the listener's clock when the listener asks (check()); a broken
// head gets the parser's refusal (400, 413, 501). After any answer the connection ends here as a
// handler would end it. A connection that ends while its accepted request waits for its body is
// told to the request handler (connectionLost), as a handler would tell it.
class HttpWaitingConnection : public QObject {
    Q_OBJECT
public:
    using Timing = WaitingDeadlines::Timing;

    // socket: connected, on this thread (TLS started where the port speaks it); owned from now
    // on. request: a request already begun on the connection (its first byte came at
    // requestStart), owned too, or null. The listener keeps the connection's time (it is the
    // parent).
    HttpWaitingConnection(Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& requestStart,
                          const Timing& timing, const HttpRequest::Limits& limits, HttpRequestHandler* requestHandler,
                          HttpListener* listener);
    ~HttpWaitingConnection() override;

    // Takes what the connection already holds and then watches it (the socket is not watched
    // before). True when the request is ready at once: the caller hands it over, and ready() is
    // not emitted for it; otherwise ready() or ended() follow later.
    bool begin();
    // The ready request waits for a handler: the connection is watched (for its end) meanwhile.
    void watch();
    // Every handler serves a request and the queue is full: the ready request gets the 503 text
    // and the connection ends (ended() follows).
    void refuseBusy();
    // Gives the ready connection to a handler: the socket is moved to target's thread, the
    // request (whole, head accepted) and the time of its first byte go with it. This object is
    // spent.
    Platform::StreamSocket* handOver(QThread* target, HttpRequest** request, QElapsedTimer* requestStart);
    // The connection is still up (it may end while its ready request waits).
    bool isConnected() const;
    bool isReady() const { return requestReady; }

    // The listener's clock (ms) has reached nextCheck(): ends the connection when a limit says
    // so.
    void check(qint64 nowMs);
    // When check() is due next (ms on the listener's clock).
    qint64 nextCheck() const;
    // Since when the connection brought nothing (ms on the listener's clock).
    qint64 quietSince() const { return deadlines.quietSince(); }
    // Closed now, without an answer (the reason goes to the log).
    void closeNow(const char* reason);

signals:
    void ready();
    // The connection has ended; the object can go.
    void ended();

private:
    void proceed();
    bool readHead();
    void readBody();
    void onEnded();
    void becomeReady();
    void refuse(int status);
    void closeAfterAnswer();
    // Tells the listener when this connection is next due, and whether it just brought bytes.
    void changed(bool brought);
    qint64 received() const;

    Platform::StreamSocket* socket;
    HttpRequest* request;
    QElapsedTimer requestStart;
    HttpRequest::Limits limits;
    HttpRequestHandler* requestHandler;
    HttpListener* listener;
    int silenceMs;
    WaitingDeadlines deadlines;
    qint64 seenReceived = 0;
    bool closing = false;
    bool requestReady = false;
    bool beginning = false;  // inside begin(): readiness is told by its result
    bool watching = false;   // the socket's descriptor is watched on this thread
};
