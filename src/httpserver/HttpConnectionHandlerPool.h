#pragma once

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>

class QSettings;
class QSslConfiguration;
class HttpConnectionHandler;
class HttpRequestHandler;

// The connection handlers of one listener: made on demand up to "maxThreads" (default
// 10), idle ones beyond "minThreads" (default 1) retired one per "cleanupInterval" ms
// (default 1000). Holds the TLS configuration with which every handler speaks HTTPS;
// without a certificate and key the handlers serve plain HTTP.
class HttpConnectionHandlerPool : public QObject {
    Q_OBJECT
public:
    HttpConnectionHandlerPool(QSettings* settings, HttpRequestHandler* requestHandler);
    ~HttpConnectionHandlerPool() override;

    // A handler flagged busy, or null when all are busy and the maximum is reached.
    HttpConnectionHandler* acquireHandler();

    int handlerCount() const;
    bool tlsEnabled() const { return sslConfiguration != nullptr; }

public slots:
    void cleanup();

private:
    void loadSslConfig();
    static void retire(HttpConnectionHandler* handler, int poolSize);

    QSettings* settings;
    HttpRequestHandler* requestHandler;
    QList<HttpConnectionHandler*> pool;
    QTimer cleanupTimer;
    mutable QRecursiveMutex mutex;
    QSslConfiguration* sslConfiguration = nullptr;
};
