#pragma once

#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>

#include "httpserver/HttpConnectionHandler.h"
#include "httpserver/HttpWaitingConnection.h"

class QSettings;
class QThread;
class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Serves the HTTP(S) API on 127.0.0.1: binds the first port of the "ports" setting it
// can get (a comma-separated list of ports and ranges 'from-to') and writes it to
// "current.port" in the application-data folder.
//
// The listener is made (it binds, and its pool loads the TLS configuration, which may ask the
// user) on the thread that makes it; then it runs on a thread of its own, with the epoll
// dispatcher the handlers use, and accepts there, with the longest queue of connections the
// system allows. Accepted connections wait on that thread (HttpWaitingConnection: TLS handshake,
// request head, the whole body) and only a whole request takes a connection handler of the
// pool. A ready request that finds every handler serving waits for the next one in a queue of
// "maxQueuedRequests" (default 32); only when that is full is it answered 503. Kept-alive
// connections whose handler is claimed for another request, or whose next body is still to come,
// come back here to wait.
//
// At most "maxWaitingConnections" (default 1000) connections wait here: a new one beyond that
// closes the one that has brought nothing for the longest. After a burst of connections the
// memory their handshakes and buffers took goes back to the system once it is over.
//
// 127.0.0.1 is shared by every user of the machine: a connection whose socket belongs to
// another account is closed before a byte is read, so that user's page goes on to the next
// port and finds its own service (unless "allowOtherUsers" says the service is shared).
//
// The maker's thread owns the listener: it deletes it (which stops the listener's thread
// within the pool's bounded wait for its handlers; a pool with handlers still serving then lives
// on the maker's thread until they have ended) and may call the functions marked so; the
// listener's own work runs on its thread. A listener that got no port has no thread.
class HttpListener : public QTcpServer {
    Q_OBJECT
public:
    // When the listener takes its first connection: at once, or once startAccepting() says so
    // (a program still starting up, whose services are not all there yet).
    enum class Accepting { Now, Later };

    HttpListener(QSettings* settings, HttpRequestHandler* requestHandler, Accepting accepting = Accepting::Now);
    ~HttpListener() override;

    // On the maker's thread: whether a port was bound and is served.
    bool isListening() const { return serving.load(); }
    // On the maker's thread: connections are taken from now on (a listener made to accept
    // later).
    void startAccepting();

    quint32 boundPort() const { return port; }
    // The port of the listener that bound last and still exists; 0 when there is none. Pages
    // of the service itself are recognised by it.
    static quint32 currentPort();
    HttpConnectionHandlerPool* connectionPool() const { return pool; }

    // The candidate ports of a "ports" setting, in order.
    static QList<int> candidatePorts(const QStringList& entries);

    // What a listener that got no port tried: the candidates, whether every one was held by
    // another socket, and the system's reason for the last one.
    const QList<int>& triedPorts() const { return tried; }
    bool triedPortsInUse() const { return allInUse; }
    QString bindError() const { return lastBindError; }

    // The clock of the waiting connections' limits: monotonic ms.
    static qint64 clockMs();

protected:
    void incomingConnection(qintptr handle) override;

private:
    friend class HttpWaitingConnection;

    // The connection's limits or activity changed; brought: it brought bytes just now.
    void waitingChanged(HttpWaitingConnection* waiting, bool brought);
    // The connection no longer waits for its client (ready, handed over, or ended).
    void forget(HttpWaitingConnection* waiting);

    void listenOnFirstFreePort();
    // On the listener's thread, once it runs: it serves, and accepts when asked to.
    void startServing();
    // On the listener's thread: connections are taken, or not.
    void accept(bool wanted);
    // On the listener's thread: everything waiting ends and the pool stops its handlers.
    void stopServing();
    // False (and logged once per account) when the connection's socket belongs to another
    // user, or its owner cannot be learned.
    bool peerAllowed(qintptr handle);
    // False (and logged once until descriptors are free again) when taking this connection
    // would leave the process too few descriptors for its other work.
    bool descriptorsLeft(qintptr handle);
    // Accepting stops when the system refuses a connection (no descriptor left); it starts
    // again a little later, once some may have been freed.
    void acceptRefused(QAbstractSocket::SocketError error);
    // A connection waits here (with the request it has begun, or null) until it is ready.
    void waitForRequest(Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& requestStart);
    // The ready connection goes to a handler, waits in the queue, or is answered 503.
    void dispatch(HttpWaitingConnection* waiting);
    void handTo(HttpConnectionHandler* handler, HttpWaitingConnection* waiting);
    // Ready requests go to handlers as long as one can be had.
    void serveQueue();
    // The connections whose next check is due are checked.
    void checkDue();
    void rearmChecks();
    // Beyond the bound, the connection quiet for the longest is closed.
    void makeRoom();
    // Once a burst of connections is over, the memory it took goes back.
    void tidy();

    struct Tracked {
        std::multimap<qint64, HttpWaitingConnection*>::iterator due;
        std::list<HttpWaitingConnection*>::iterator quiet;
    };

    QSettings* settings;
    HttpRequestHandler* requestHandler;
    HttpConnectionHandlerPool* pool = nullptr;
    QThread* owner = nullptr;
    QThread* own = nullptr;
    HttpWaitingConnection::Timing timing;
    HttpRequest::Limits limits;
    int maxQueued = 32;
    int maxWaiting = 1000;
    quint32 port = 0;
    std::atomic<bool> serving{false};
    bool acceptWanted = false;
    bool allowOtherUsers = false;
    QSet<qint64> refusedOwnersLogged;
    bool shortOfDescriptors = false;
    QList<int> tried;
    bool allInUse = true;
    QString lastBindError;

    // The connections that wait for their client: when each is next due, and the order in
    // which they last brought bytes (the quietest first).
    std::unordered_map<HttpWaitingConnection*, Tracked> tracked;
    std::multimap<qint64, HttpWaitingConnection*> dueAt;
    std::list<HttpWaitingConnection*> quietest;
    QTimer checkTimer;
    qint64 checkTimerAt = -1;
    // Ready requests waiting for a handler, oldest first.
    std::deque<HttpWaitingConnection*> queue;
    QTimer tidyTimer;
    int acceptedSinceTidy = 0;
    int acceptedSinceTrim = 0;
    int peakSinceTrim = 0;  // most connections waiting at once since memory last went back
    bool stopped = false;
};

// Version of the embedded HTTP server.
QString httpServerVersion();

// True when the listener certificate file is currently valid.
bool listenerCertificateValid(QSettings* listenerSettings);
