#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "httpserver/BodyPace.h"
#include "httpserver/HttpRequest.h"

class QThread;
class HttpRequestHandler;
namespace Platform {
class StreamSocket;
}

// A connection that waits in the listener's thread until it brings a request worth a connection
// handler, so that connections that only wait (silent, slow, or busy with their TLS handshake)
// hold no handler, and requests find one free.
//
// Here the TLS handshake is done (within helloMs of the connection), the request head is read
// (within headMs of its first byte) and decided on (a refused head is answered and the connection
// closed), and the beginning of the body is gathered: the request is ready() once its whole body
// is here, or handOverBodyBytes of it for a larger one. Until then the connection may be silent
// for silenceMs at most (an idle one is closed without a word; a stalled head is answered 408),
// its body must keep the pace of BodyPace (else 408), and the whole request must be complete
// within requestMs of its first byte (else 408). A broken head gets the parser's refusal (400,
// 413, 501). After any answer the connection ends here as a handler would end it. A connection
// that ends while its accepted request waits for its body is told to the request handler
// (connectionLost), as a handler would tell it.
class HttpWaitingConnection : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int silenceMs = 10000;
        int helloMs = 3000;
        int headMs = 30000;
        int requestMs = 120000;
        qint64 bodyRate = 1024;
        qint64 handOverBodyBytes = 65536;
    };

    // socket: connected, on this thread (TLS started where the port speaks it); owned from now
    // on. request: a request already begun on the connection (its first byte came at
    // requestStart), owned too, or null.
    HttpWaitingConnection(Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& requestStart,
                          const Timing& timing, const HttpRequest::Limits& limits, HttpRequestHandler* requestHandler,
                          QObject* parent);
    ~HttpWaitingConnection() override;

    // Takes what the connection already holds and then watches it (the socket is not watched
    // before). True when the request is ready at once: the caller hands it over, and ready() is
    // not emitted for it; otherwise ready() or ended() follow later.
    bool begin();
    // Every handler serves a request: the ready request gets the 503 text and the connection
    // ends (ended() follows).
    void refuseBusy();
    // Gives the ready connection to a handler: the socket is moved to target's thread, the
    // request (head accepted) and the time of its first byte go with it. This object is spent.
    Platform::StreamSocket* handOver(QThread* target, HttpRequest** request, QElapsedTimer* requestStart);
    // The connection is still up (it may end while its ready() waits to be dispatched).
    bool isConnected() const;

signals:
    void ready();
    // The connection has ended; the object can go.
    void ended();

private:
    void proceed();
    bool readHead();
    void onEnded();
    // The socket is watched from here on.
    void watch();
    void onTimer();
    void refuse(int status);
    void closeAfterAnswer();
    void rearm();

    Platform::StreamSocket* socket;
    HttpRequest* request;
    QElapsedTimer requestStart;
    Timing timing;
    HttpRequest::Limits limits;
    HttpRequestHandler* requestHandler;
    QTimer timer;
    QDeadlineTimer helloDeadline;
    QDeadlineTimer silenceDeadline;
    QDeadlineTimer closingDeadline{QDeadlineTimer::Forever};
    BodyPace pace;
    bool closing = false;
    bool isReady = false;
    bool beginning = false;  // inside begin(): readiness is told by its result
    bool watching = false;   // the socket's descriptor is watched on this thread
};
