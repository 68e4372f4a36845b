#pragma once

#include <QSet>
#include <QTcpServer>

#include "httpserver/HttpConnectionHandler.h"
#include "httpserver/HttpWaitingConnection.h"

class QSettings;
class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Serves the HTTP(S) API on 127.0.0.1: binds the first port of the "ports" setting it
// can get (a comma-separated list of ports and ranges 'from-to') and writes it to
// "current.port" in the application-data folder. Accepted connections wait on this
// listener's thread (HttpWaitingConnection: TLS handshake, request head, the start of the
// body) and only a request ready to be served takes a connection handler of the pool; when
// every handler serves a request, the request gets 503. Kept-alive connections whose handler
// is claimed for another request come back here to wait.
// 127.0.0.1 is shared by every user of the machine: a connection whose socket belongs to
// another account is closed before a byte is read, so that user's page goes on to the next
// port and finds its own service (unless "allowOtherUsers" says the service is shared).
class HttpListener : public QTcpServer {
    Q_OBJECT
public:
    HttpListener(QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent = nullptr);
    ~HttpListener() override;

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

protected:
    void incomingConnection(qintptr handle) override;

private:
    void listenOnFirstFreePort();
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
    // The ready connection goes to a handler, or is answered 503.
    void dispatch(HttpWaitingConnection* waiting);

    QSettings* settings;
    HttpRequestHandler* requestHandler;
    HttpConnectionHandlerPool* pool = nullptr;
    HttpWaitingConnection::Timing timing;
    HttpRequest::Limits limits;
    quint32 port = 0;
    bool allowOtherUsers = false;
    QSet<qint64> refusedOwnersLogged;
    bool shortOfDescriptors = false;
    QList<int> tried;
    bool allInUse = true;
    QString lastBindError;
};

// Version of the embedded HTTP server.
QString httpServerVersion();

// True when the listener certificate file is currently valid.
bool listenerCertificateValid(QSettings* listenerSettings);
