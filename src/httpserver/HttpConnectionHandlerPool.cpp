/*
 * Hands out connection handlers and takes their threads down again without waiting long for one
 * still at work. A handler stays in pool while it can be acquired; stop() deletes it if its thread
 * ends in time and otherwise puts it in stopping, which reapStopped() empties on cleanup ticks or
 * in the destructor. One mutex guards both lists; stop() and reapStopped() take no lock themselves
 * and rely on their callers holding it.
 */
#include "httpserver/HttpConnectionHandlerPool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QVector>
#include <algorithm>

#include "base/LogCategories.h"
#include "httpserver/HttpConnectionHandler.h"
#include "httpserver/ListenerCertificate.h"
#include "platform/eventloop/TlsServerContext.h"

// settings is read again on acquiring and on cleanup, so it must outlive the pool; a changed
// "maxThreads" or "minThreads" counts from the next call, "cleanupInterval" is read just here.
// cleanupTimer is a child of the pool so that moveToThread() takes it along.
HttpConnectionHandlerPool::HttpConnectionHandlerPool(QSettings* settings, HttpRequestHandler* requestHandler,
                                                     bool withTls)
    : QObject(nullptr), settings(settings), requestHandler(requestHandler), cleanupTimer(this)
{
    if (withTls)
        loadSslConfig();
    cleanupTimer.start(settings->value("cleanupInterval", 1000).toInt());
    connect(&cleanupTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::cleanup);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool()
{
    cleanupTimer.stop();
    QMutexLocker locker(&mutex);
    stop(pool, -1);
    pool.clear();
    reapStopped();
    if (!stopping.isEmpty()) {
        // Deleting a running thread would end the process; these are left to end on
        // their own, and so is the TLS configuration they may still read.
        qCritical("HttpConnectionHandlerPool (%p): %i handler threads still running, left behind",
                  static_cast<void*>(this), int(stopping.size()));
        sslConfiguration = nullptr;
    }
    delete sslConfiguration;
    qCDebug(lcHttpServer, "HttpConnectionHandlerPool (%p): destroyed", static_cast<void*>(this));
}

// Must be called on the thread the pool lives on, since Qt moves an object only away from its
// current thread; stop() can hold that thread up for about 3 s.
void HttpConnectionHandlerPool::shutdown(QThread* continueOn)
{
    QMutexLocker locker(&mutex);
    shuttingDown = true;
    stop(pool, -1);
    pool.clear();
    if (stopping.isEmpty()) {
        // Deferred, because the locker still holds a mutex that is part of this object.
        deleteLater();
        return;
    }
    // Handlers still serving: the cleanup ticks wait for them where the caller goes on.
    if (continueOn && continueOn != thread())
        moveToThread(continueOn);
}

int HttpConnectionHandlerPool::handlerCount() const
{
    QMutexLocker locker(&mutex);
    return pool.size();
}

HttpConnectionHandler* HttpConnectionHandlerPool::acquireHandler()
{
    QMutexLocker locker(&mutex);
    for (HttpConnectionHandler* handler : qAsConst(pool)) {
        if (!handler->isBusy()) {
            handler->flagBusy();
            return handler;
        }
    }
    // Handlers in stopping do not count here: with 10 in pool and 2 stopping, 12 threads run for a
    // while.
    if (pool.size() < settings->value("maxThreads", 10).toInt()) {
        // The callback runs on the handler's thread and must not take the mutex: stop() waits for
        // handler threads with it held, so a handler blocked there could not end in time.
        auto* handler = new HttpConnectionHandler(settings, requestHandler, giveBackTo, [this] {
            if (requestsWaiting.load())
                emit handlerAvailable();
        });
        handler->flagBusy();
        pool.append(handler);
        return handler;
    }
    // Every handler is busy: the kept-alive connection that has idled longest gives its
    // handler up; another may begin a request meanwhile, so the claim can fail.
    QVector<QPair<qint64, HttpConnectionHandler*>> idle;
    for (HttpConnectionHandler* handler : qAsConst(pool)) {
        const qint64 ms = handler->idleMs();
        if (ms >= 0)
            idle.append({ms, handler});
    }
    // Longest first, by the times read above: of 1500, 4000 and 0 ms, 4000 is tried first and 0
    // last.
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& candidate : qAsConst(idle)) {
        if (candidate.second->claimIdle()) {
            qCDebug(lcHttpServer, "HttpConnectionHandlerPool: handler (%p) of a connection idle for %lld ms taken",
                    static_cast<void*>(candidate.second), candidate.first);
            return candidate.second;
        }
    }
    return nullptr;
}

int HttpConnectionHandlerPool::stoppingCount() const
{
    QMutexLocker locker(&mutex);
    return stopping.size();
}

// handlers may be pool itself, so pool is left alone here; the caller removes the entries, whose
// handlers may be deleted on return.
void HttpConnectionHandlerPool::stop(const QList<HttpConnectionHandler*>& handlers, int poolSize)
{
    // All are asked first, so that the waits overlap.
    for (HttpConnectionHandler* handler : handlers) {
        handler->requestInterruption();
        handler->quit();
    }
    // One deadline for all handlers together: if the first takes 2000 ms to end, the next has 1000
    // ms left, and ten stuck ones cost about 3 s, not 30.
    const QDeadlineTimer deadline(3000);
    for (HttpConnectionHandler* handler : handlers) {
        if (!handler->wait(deadline)) {
            qCDebug(lcHttpServer, "HttpConnectionHandlerPool: Still running (%p), pool size is now %i",
                    static_cast<void*>(handler), poolSize);
            stopping.append(handler);
            continue;
        }
        if (poolSize >= 0)
            qCDebug(lcHttpServer, "HttpConnectionHandlerPool: Removed connection handler (%p), pool size is now %i",
                    static_cast<void*>(handler), poolSize);
        delete handler;
    }
}

void HttpConnectionHandlerPool::reapStopped()
{
    for (int i = stopping.size() - 1; i >= 0; --i) {
        HttpConnectionHandler* handler = stopping.at(i);
        if (!handler->isFinished())
            continue;
        // isFinished() can already be true while the thread is still winding up; wait() returns
        // once it is through, and only then may the object go.
        handler->wait();
        stopping.removeAt(i);
        qCDebug(lcHttpServer, "HttpConnectionHandlerPool: Removed connection handler (%p), pool size is now %i",
                static_cast<void*>(handler), int(pool.size()));
        delete handler;
    }
}

void HttpConnectionHandlerPool::cleanup()
{
    QMutexLocker locker(&mutex);
    reapStopped();
    if (shuttingDown) {
        if (stopping.isEmpty())
            deleteLater();
        return;
    }
    const int minThreads = settings->value("minThreads", 1).toInt();
    int idle = 0;
    for (int i = 0; i < pool.size(); ++i) {
        HttpConnectionHandler* handler = pool.at(i);
        if (handler->isBusy())
            continue;
        // Busy handlers are not counted: with "minThreads" 1 and a pool of idle, busy, idle, idle,
        // the third is retired now and the fourth stays for the next tick. The mutex keeps
        // acquireHandler() from handing it out meanwhile.
        if (++idle > minThreads) {
            pool.removeAt(i);
            stop({handler}, pool.size());
            break;
        }
    }
}

// tls is set as the last step, so an early return leaves it null and tlsEnabled() false.
void HttpConnectionHandlerPool::loadSslConfig()
{
    qCDebug(lcHttpServer, "OPENSSL version : %s", qPrintable(QSslSocket::sslLibraryBuildVersionString()));
    if (!ListenerCertificate::ensureInstalled(settings))
        qCritical("CertManager: could not import certificate! Continuing anyway..");

    const QString certPath = ListenerCertificate::certFilePath(settings);
    qCDebug(lcHttpServer, "Opening : %s", qPrintable(certPath));
    QFile certFile(certPath);
    if (!certFile.open(QIODevice::ReadOnly)) {
        qCritical("HttpConnectionHandlerPool: cannot open sslCertFile %s", qPrintable(certPath));
        return;
    }
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    certFile.close();

    const QString keyPath = ListenerCertificate::keyFilePath(settings);
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical("HttpConnectionHandlerPool: cannot open sslKeyFile %s", qPrintable(keyPath));
        return;
    }
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    keyFile.close();

    sslConfiguration = new QSslConfiguration();
    sslConfiguration->setLocalCertificate(certificate);
    sslConfiguration->setPrivateKey(key);
    // No client certificate is asked for; TLS 1.2 is the oldest protocol accepted.
    sslConfiguration->setPeerVerifyMode(QSslSocket::VerifyNone);
    sslConfiguration->setProtocol(QSsl::TlsV1_2OrLater);
    // The connections' sockets speak TLS through OpenSSL with this.
    QByteArray certificates = certificate.toPem();
    // The chain includes the certificate already written first, which is skipped so that it does
    // not appear twice.
    for (const QSslCertificate& link : sslConfiguration->localCertificateChain()) {
        if (link != certificate)
            certificates += link.toPem();
    }
    tls = std::make_unique<Platform::TlsServerContext>(certificates, key.toPem());
    qCDebug(lcHttpServer, "HttpConnectionHandlerPool: SSL settings loaded");
}
