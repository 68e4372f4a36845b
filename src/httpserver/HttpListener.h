#pragma once

#include <QTcpServer>

#include "httpserver/HttpConnectionHandler.h"

class QSettings;
class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Serves the HTTP(S) API on 127.0.0.1: binds the first port of the "ports" setting it
// can get (a comma-separated list of ports and ranges 'from-to'), writes it to
// "current.port" in the application-data folder, and hands every accepted connection to
// a connection handler of its pool; when all are busy the client gets 503.
class HttpListener : public QTcpServer {
    Q_OBJECT
public:
    HttpListener(QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent = nullptr);
    ~HttpListener() override;

    quint32 boundPort() const { return port; }
    HttpConnectionHandlerPool* connectionPool() const { return pool; }

    // The candidate ports of a "ports" setting, in order.
    static QList<int> candidatePorts(const QStringList& entries);

signals:
    void handleConnection(tSocketDescriptor socketDescriptor);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void listenOnFirstFreePort();

    QSettings* settings;
    HttpConnectionHandlerPool* pool;
    quint32 port = 0;
};

// Version of the embedded HTTP server.
QString httpServerVersion();

// True when the listener certificate file is currently valid.
bool listenerCertificateValid(QSettings* listenerSettings);
