#pragma once

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>
#include <atomic>
#include <memory>

#include "httpserver/HttpConnectionHandler.h"

class QSettings;
class QSslConfiguration;
class HttpRequestHandler;
namespace Platform {
class TlsServerContext;
}

// The connection handlers of one listener: made on demand up to "maxThreads" (default
// 10), idle ones beyond "minThreads" (default 1) retired one per "cleanupInterval" ms
// (default 1000). Holds the TLS configuration with which the listener's connections speak
// HTTPS; without a certificate and key they are plain HTTP.
//
// Handler threads are stopped cooperatively: asked to quit (with their interruption
// requested), waited for at most 3000 ms, never killed. A thread still serving a request
// after that ends on its own; the pool deletes its handler afterwards, on a cleanup tick.
//
// The pool lives on its listener's thread (it may be made elsewhere and moved there), where
// handlers are acquired and cleaned up; handlers tell it from their own threads when they can
// take a request.
class HttpConnectionHandlerPool : public QObject {
    Q_OBJECT
public:
    // withTls false: the pool of a listener that got no port; it leaves the certificate alone
    // and would serve plain HTTP.
    HttpConnectionHandlerPool(QSettings* settings, HttpRequestHandler* requestHandler, bool withTls = true);
    ~HttpConnectionHandlerPool() override;

    // Where handlers give back connections that wait (a kept-alive connection whose handler
    // is claimed); set before the first handler is made.
    void setGiveBack(HttpConnectionHandler::GiveBack giveBack) { giveBackTo = std::move(giveBack); }

    // A handler flagged busy: a free one, a new one below the maximum, or else the handler of
    // the kept-alive connection that has idled longest, claimed for the caller's request (the
    // idle connection goes back to the listener when the request is handed over). Null when
    // every handler serves a request.
    HttpConnectionHandler* acquireHandler();

    int handlerCount() const;
    // Handlers that were stopped but whose thread has not ended yet.
    int stoppingCount() const;

    // Stops every handler as above and deletes the pool once the last handler thread has
    // ended: at once when none is still serving, else on a later cleanup tick of the thread
    // continueOn (the pool moves there; its own thread may end), or of its own when null.
    void shutdown(QThread* continueOn = nullptr);
    // Whether ready requests wait for a handler: only then do handlers tell handlerAvailable().
    // Set on the pool's thread; a handler that becomes available reads it after it did.
    void setRequestsWaiting(bool waiting) { requestsWaiting.store(waiting); }
    bool tlsEnabled() const { return tls != nullptr; }
    // The TLS side of the listener's connections; null for plain HTTP.
    const Platform::TlsServerContext* tlsContext() const { return tls.get(); }

public slots:
    void cleanup();

signals:
    // A handler is free, or idles on a kept-alive connection, while requests wait (emitted on
    // the handler's thread).
    void handlerAvailable();

private:
    void loadSslConfig();
    // Stops the handlers together; poolSize is logged (-1: the pool goes as a whole).
    void stop(const QList<HttpConnectionHandler*>& handlers, int poolSize);
    // Deletes the stopped handlers whose thread has ended.
    void reapStopped();

    QSettings* settings;
    HttpRequestHandler* requestHandler;
    QList<HttpConnectionHandler*> pool;
    QList<HttpConnectionHandler*> stopping;
    bool shuttingDown = false;
    QTimer cleanupTimer;
    mutable QRecursiveMutex mutex;
    QSslConfiguration* sslConfiguration = nullptr;
    std::unique_ptr<Platform::TlsServerContext> tls;
    HttpConnectionHandler::GiveBack giveBackTo;
    std::atomic<bool> requestsWaiting{false};
};
